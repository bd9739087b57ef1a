import type { PageProps } from "../../../../core/router";
import { AlbumView } from "../../../pages/Detail";

export default async function AlbumPage({ params }: PageProps) {
  const { id } = await params;
  return <AlbumView id={id} />;
}
