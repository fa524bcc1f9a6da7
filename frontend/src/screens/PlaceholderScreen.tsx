// The route target of a screen that arrives with its own subsystem: its heading and nothing that pretends to work.
export function PlaceholderScreen({ title }: { title: string }) {
  return (
    <div className="screen">
      <header className="screen-head">
        <h1>{title}</h1>
      </header>
    </div>
  );
}
