// The page area of a page that is not built yet: empty, the frame usable.
export default function EmptyPage() {
  return <div className="page-empty min-h-full" />;
}
