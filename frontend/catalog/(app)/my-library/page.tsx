import { LibraryPage } from "../../pages/Library";

export default function MyLibrary() {
  return <LibraryPage view="all" />;
}
