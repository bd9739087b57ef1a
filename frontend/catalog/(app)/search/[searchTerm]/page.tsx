import type { PageProps } from "../../../../core/router";
import { SearchResultsPage } from "../../../pages/Search";

export default async function Results({ params }: PageProps) {
  const { searchTerm } = await params;
  let term = searchTerm;
  try {
    term = decodeURIComponent(searchTerm);
  } catch {
    // the raw segment
  }
  return <SearchResultsPage term={term} />;
}
