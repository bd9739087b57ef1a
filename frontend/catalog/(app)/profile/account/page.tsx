// The account page: the profile picture and the sign-in settings.
import { SignInSettings } from "../../../auth/SignInSettings";
import { requireUser } from "../../../../core/session/current";
import { AvatarSettings } from "../../../pages/ProfileHome";

export default async function AccountPage() {
  await requireUser("/profile/account");
  return (
    <>
      <AvatarSettings />
      <SignInSettings />
    </>
  );
}
