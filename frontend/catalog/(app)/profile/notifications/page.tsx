// Notification settings: the inbox switch of this device.
import { NotificationSettings } from "../../../../app/NotificationSettings";

export default function NotificationsPage() {
  return <NotificationSettings />;
}
