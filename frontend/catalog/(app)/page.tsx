import { SectionsPage } from "../pages/SectionsPage";

export default function NewPage() {
  return <SectionsPage page="new" />;
}
