import type { PageProps } from "../../../../core/router";
import { PlaylistView } from "../../../pages/Detail";

export default async function OwnPlaylistPage({ params }: PageProps) {
  const { id } = await params;
  return <PlaylistView id={id} owned />;
}
