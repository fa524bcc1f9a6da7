// Writes a tiny llama-architecture GGUF model (byte-level BPE vocabulary, zero weights, unit norms) that
// llama.cpp loads in milliseconds: the model the end-to-end specs download from their loopback hub.
const ALIGN = 32;

function byteTokens(): string[] {
  const out: string[] = [];
  let n = 0;
  for (let b = 0; b < 256; b++) {
    const printable = (b >= 0x21 && b <= 0x7e) || (b >= 0xa1 && b <= 0xac) || (b >= 0xae && b <= 0xff);
    out.push(String.fromCodePoint(printable ? b : 256 + n++));
  }
  return out;
}

class Writer {
  private parts: Buffer[] = [];
  length = 0;
  push(buf: Buffer) {
    this.parts.push(buf);
    this.length += buf.length;
  }
  u32(v: number) {
    const b = Buffer.alloc(4);
    b.writeUInt32LE(v);
    this.push(b);
  }
  u64(v: number) {
    const b = Buffer.alloc(8);
    b.writeBigUInt64LE(BigInt(v));
    this.push(b);
  }
  f32(v: number) {
    const b = Buffer.alloc(4);
    b.writeFloatLE(v);
    this.push(b);
  }
  str(s: string) {
    const b = Buffer.from(s, "utf8");
    this.u64(b.length);
    this.push(b);
  }
  pad() {
    const extra = (ALIGN - (this.length % ALIGN)) % ALIGN;
    if (extra) this.push(Buffer.alloc(extra));
  }
  buffer(): Buffer {
    return Buffer.concat(this.parts);
  }
}

type Kv =
  | [string, "u32", number]
  | [string, "f32", number]
  | [string, "bool", boolean]
  | [string, "str", string]
  | [string, "strs", string[]]
  | [string, "i32s", number[]];

/**
 * `nEmbd` widens the model (the knowledge base's embedding model is 768 wide); `nCtx` lengthens its
 * context, which a prompt of more bytes than 512 needs (every byte is a token). `endAtOnce` gives every
 * token the same unit embedding and only the end token an output row, so the first token sampled ends
 * the reply: an empty answer at once, however busy the machine. `repeat` does the same for one ASCII
 * character instead: the reply is that character over and over until the token limit.
 */
export interface TinyGgufOptions {
  nEmbd?: number;
  nCtx?: number;
  /** The feed-forward width: a wider model takes longer over every token. */
  nFf?: number;
  endAtOnce?: boolean;
  repeat?: string;
}

export function tinyGguf(options: TinyGgufOptions = {}): Buffer {
  const nEmbd = options.nEmbd ?? 64,
    nHead = 4,
    nHeadKv = 2,
    nLayer = 1,
    nFf = options.nFf ?? 128,
    nCtx = options.nCtx ?? 512;
  const headDim = nEmbd / nHead,
    nEmbdKv = headDim * nHeadKv;
  const tokens = [...byteTokens(), "he", "<|endoftext|>", "<|im_start|>", "<|im_end|>"];
  const types = [...new Array(257).fill(1), 3, 3, 3];
  const kvs: Kv[] = [
    ["general.architecture", "str", "llama"],
    ["general.alignment", "u32", ALIGN],
    ["llama.context_length", "u32", nCtx],
    ["llama.embedding_length", "u32", nEmbd],
    ["llama.block_count", "u32", nLayer],
    ["llama.feed_forward_length", "u32", nFf],
    ["llama.attention.head_count", "u32", nHead],
    ["llama.attention.head_count_kv", "u32", nHeadKv],
    ["llama.rope.dimension_count", "u32", headDim],
    ["llama.rope.freq_base", "f32", 10000],
    ["llama.attention.layer_norm_rms_epsilon", "f32", 1e-5],
    ["llama.vocab_size", "u32", tokens.length],
    ["tokenizer.ggml.model", "str", "gpt2"],
    ["tokenizer.ggml.pre", "str", "gpt-2"],
    ["tokenizer.ggml.tokens", "strs", tokens],
    ["tokenizer.ggml.token_type", "i32s", types],
    ["tokenizer.ggml.merges", "strs", ["h e"]],
    ["tokenizer.ggml.bos_token_id", "u32", 257],
    ["tokenizer.ggml.eos_token_id", "u32", 259],
    ["tokenizer.ggml.add_bos_token", "bool", false],
  ];
  const tensors: [string, number[], boolean][] = [
    ["token_embd.weight", [nEmbd, tokens.length], false],
    ["output_norm.weight", [nEmbd], true],
    ["output.weight", [nEmbd, tokens.length], false],
  ];
  for (let l = 0; l < nLayer; l++) {
    const p = `blk.${l}.`;
    tensors.push(
      [`${p}attn_norm.weight`, [nEmbd], true],
      [`${p}attn_q.weight`, [nEmbd, nEmbd], false],
      [`${p}attn_k.weight`, [nEmbd, nEmbdKv], false],
      [`${p}attn_v.weight`, [nEmbd, nEmbdKv], false],
      [`${p}attn_output.weight`, [nEmbd, nEmbd], false],
      [`${p}ffn_norm.weight`, [nEmbd], true],
      [`${p}ffn_gate.weight`, [nEmbd, nFf], false],
      [`${p}ffn_up.weight`, [nEmbd, nFf], false],
      [`${p}ffn_down.weight`, [nFf, nEmbd], false],
    );
  }
  const w = new Writer();
  w.push(Buffer.from("GGUF"));
  w.u32(3);
  w.u64(tensors.length);
  w.u64(kvs.length);
  for (const [key, type, value] of kvs) {
    w.str(key);
    if (type === "u32") {
      w.u32(4);
      w.u32(value as number);
    } else if (type === "f32") {
      w.u32(6);
      w.f32(value as number);
    } else if (type === "bool") {
      w.u32(7);
      w.push(Buffer.from([value ? 1 : 0]));
    } else if (type === "str") {
      w.u32(8);
      w.str(value as string);
    } else if (type === "strs") {
      w.u32(9);
      w.u32(8);
      w.u64((value as string[]).length);
      for (const s of value as string[]) w.str(s);
    } else {
      w.u32(9);
      w.u32(5);
      w.u64((value as number[]).length);
      for (const v of value as number[]) {
        const b = Buffer.alloc(4);
        b.writeInt32LE(v);
        w.push(b);
      }
    }
  }
  let offset = 0;
  const sizes = tensors.map(([, dims]) => dims.reduce((a, b) => a * b, 1) * 4);
  tensors.forEach(([name, dims], i) => {
    w.str(name);
    w.u32(dims.length);
    for (const d of dims) w.u64(d);
    w.u32(0); // F32
    w.u64(offset);
    offset += Math.ceil(sizes[i]! / ALIGN) * ALIGN;
  });
  w.pad();
  // The one token every step picks, when a reply is fixed; a byte's token id is the byte.
  const only = options.endAtOnce ? 259 : options.repeat ? options.repeat.charCodeAt(0) : null;
  tensors.forEach(([name, dims, ones], i) => {
    const data = Buffer.alloc(sizes[i]!);
    if (ones) for (let k = 0; k < dims[0]!; k++) data.writeFloatLE(1, k * 4);
    if (only !== null && name === "token_embd.weight") data.fill(Buffer.from(new Float32Array([1]).buffer));
    if (only !== null && name === "output.weight") {
      for (let k = 0; k < nEmbd; k++) data.writeFloatLE(1, (only * nEmbd + k) * 4);
    }
    w.push(data);
    w.pad();
  });
  return w.buffer();
}
