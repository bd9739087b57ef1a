// The profile page: the user's picture and name, and the settings pages.
import { requireUser } from "../../../core/session/current";
import { ProfileHome } from "../../pages/ProfileHome";

export default async function ProfilePage() {
  await requireUser("/profile");
  return <ProfileHome />;
}
