import { FeedbackPage } from "../../../pages/Feedback";

export default function Feedback() {
  return <FeedbackPage />;
}
