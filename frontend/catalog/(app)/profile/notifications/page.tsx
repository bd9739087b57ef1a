// Notification settings: the inbox switch of this device.
import { NotificationSettings } from "../../../notifications/NotificationSettings";

export default function NotificationsPage() {
  return <NotificationSettings />;
}
