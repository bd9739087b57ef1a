import type { PageProps } from "../../../../app/router";
import { TrackPage } from "../../../pages/Detail";

export default async function SongPage({ params }: PageProps) {
  const { id } = await params;
  return <TrackPage id={id} />;
}
