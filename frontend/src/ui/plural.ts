// How every text says a count: the word as written for one, its plural for any other number.
export function plural(n: number, word: string, many = `${word}s`): string {
  return n === 1 ? word : many;
}

/** The count and its word: "1 record", "3 records". */
export function counted(n: number, word: string, many = `${word}s`): string {
  return `${n} ${plural(n, word, many)}`;
}
