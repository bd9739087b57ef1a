import type { PageProps } from "../../../../core/router";
import { TrackPage } from "../../../pages/Detail";

export default async function SongPage({ params }: PageProps) {
  const { id } = await params;
  return <TrackPage id={id} />;
}
