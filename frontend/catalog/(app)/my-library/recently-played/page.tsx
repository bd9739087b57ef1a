import { RecentlyPlayedPage } from "../../../pages/RecentlyPlayed";

export default function RecentlyPlayed() {
  return <RecentlyPlayedPage />;
}
