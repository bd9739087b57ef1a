import { RequestsPage } from "../../../pages/Profile";

export default function Requests() {
  return <RequestsPage />;
}
