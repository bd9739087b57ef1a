import { LibraryPage } from "../../../pages/Library";

export default function Page() {
  return <LibraryPage view="songs" />;
}
