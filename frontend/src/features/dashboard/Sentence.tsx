// A sentence of a question (a pool delete's: the name and what goes with it), its emphasised parts bold.
import type { SentencePart } from "./model";

export function Sentence({ parts }: { parts: SentencePart[] }) {
  return (
    <>
      {parts.map((part, i) =>
        // The parts are fixed in number and order for one sentence.
        part.strong ? <strong key={i}>{part.text}</strong> : <span key={i}>{part.text}</span>,
      )}
    </>
  );
}
