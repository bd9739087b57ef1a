import { DevicesPage } from "../../../pages/Profile";

export default function Devices() {
  return <DevicesPage />;
}
