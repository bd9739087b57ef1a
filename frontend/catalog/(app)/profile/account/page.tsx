// The account page: its sign-in settings.
import { SignInSettings } from "../../../auth/SignInSettings";
import { requireUser } from "../../../auth/current";

export default async function AccountPage() {
  await requireUser("/profile/account");
  return <SignInSettings />;
}
