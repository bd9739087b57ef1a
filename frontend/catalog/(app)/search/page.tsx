import { SearchPage } from "../../pages/Search";

export default function Search() {
  return <SearchPage />;
}
