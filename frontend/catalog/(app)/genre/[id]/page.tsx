import type { PageProps } from "../../../../core/router";
import { GenreView } from "../../../pages/Browse";

export default async function GenrePage({ params }: PageProps) {
  const { id } = await params;
  return <GenreView id={id} />;
}
