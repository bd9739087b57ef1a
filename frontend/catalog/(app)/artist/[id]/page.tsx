import type { PageProps } from "../../../../core/router";
import { ArtistView } from "../../../pages/Artist";

export default async function ArtistPage({ params }: PageProps) {
  const { id } = await params;
  return <ArtistView id={id} />;
}
