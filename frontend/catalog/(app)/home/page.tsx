import { SectionsPage } from "../../pages/SectionsPage";

export default function HomePage() {
  return <SectionsPage page="home" />;
}
