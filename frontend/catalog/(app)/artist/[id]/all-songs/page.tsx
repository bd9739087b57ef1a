import type { PageProps } from "../../../../../core/router";
import { AllSongsView } from "../../../../pages/AllSongs";

export default async function AllSongsPage({ params }: PageProps) {
  const { id } = await params;
  return <AllSongsView id={id} />;
}
