import { DownloadedSongsPage } from "../../../pages/Library";

export default function Page() {
  return <DownloadedSongsPage />;
}
