import type { PageProps } from "../../../../core/router";
import { PodcastView } from "../../../pages/Browse";

export default async function PodcastPage({ params }: PageProps) {
  const { id } = await params;
  return <PodcastView id={id} />;
}
