import { PlaybackSettings } from "./PlaybackSettings";

export default function PlaybackPage() {
  return <PlaybackSettings />;
}
