// The sentence a pool delete asks with when dashboard tiles read the pool: its name and the tiles it takes.
import { tileSentence } from "./model";

export function TileSentence({ poolName, tiles }: { poolName: string; tiles: number }) {
  return (
    <>
      {tileSentence(poolName, tiles).map((part, i) =>
        // The parts are fixed in number and order.
        part.strong ? <strong key={i}>{part.text}</strong> : <span key={i}>{part.text}</span>,
      )}
    </>
  );
}
