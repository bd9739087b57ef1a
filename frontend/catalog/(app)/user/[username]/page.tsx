import { notFound } from "../../../../core/router";

// No request of the service finds a user by name: every user page is "not found".
export default async function UserPage(): Promise<never> {
  notFound();
}
