// The Assistant tab's state: the pool selection, the open thread and its turns, and sending a message
// down its lane. A result settles only into the conversation it was sent in, and is stored in that
// conversation's own thread.
import { useQuery } from "@tanstack/react-query";
import { useCallback, useEffect, useRef, useState } from "react";
import { listen } from "../../bridge";
import {
  answerDeep,
  askDataPool,
  assistantChat,
  type ChatThread,
  classifyAssistantMessage,
  type DraftResult,
  generateChart,
  generateReport,
  listDataPools,
  listenChatStream,
  type ReportTemplate,
  writeProspecting,
} from "../../bridge/assistant";
import { cancelAiGeneration } from "../../bridge/ai";
import { errorText } from "../../lib/errors";
import { notify, showErrorNotification } from "../../lib/notify";
import { advancedStore } from "../../stores/prefs";
import {
  addTurn,
  bindThread,
  type Conversation,
  replayThread,
  settleTurn,
  ThreadLatch,
  updatePendingDraft,
} from "./conversation";
import {
  answerHistory,
  type Call,
  chatAnswer,
  conversationHistory,
  draftStreamId,
  fillSelection,
  type Lane,
  NO_POOL_TEXT,
  parsePoolIds,
  poolIdsText,
  pruneSelection,
  routeMessage,
  type Routing,
  settledDraft,
  succeeded,
  takesRoutePool,
  toggleSelection,
  type Turn,
  turnFromPayload,
  turnKindOf,
  turnPayload,
} from "./model";
import { useMessages, useThreadActions, useThreads } from "./threads";

export const DATA_POOLS_KEY = ["data_pools"] as const;

let turnCounter = 0;
const nextTurnId = () => `turn-${++turnCounter}`;
let conversationCounter = 0;
const newConversation = (threadId: string | null = null): Conversation => ({
  key: ++conversationCounter,
  threadId,
  turns: [],
});

const FAILURE_PREFIX: Record<Call, string> = {
  answer: "Query failed: ",
  deep: "Couldn't answer that: ",
  report: "Report failed: ",
  draft: "Couldn't write that: ",
  chart: "Couldn't build that chart: ",
  chat: "Couldn't reply: ",
};

export interface SendRequest {
  text: string;
  lane: Lane;
  /** False for a quick-prompt chip: it never writes the input. */
  typed: boolean;
  template?: ReportTemplate;
}

export function useDataPools() {
  return useQuery({ queryKey: DATA_POOLS_KEY, queryFn: listDataPools });
}

/**
 * Runs a routed message's command; a report shows its progress through `setStep` while it runs, and a
 * draft hands each piece to `onDraftPiece` as it is written.
 */
async function runCall(
  call: Call,
  req: SendRequest,
  poolIds: string[],
  turns: Turn[],
  setReportStep: (step: string | null) => void,
  onDraftPiece: (piece: string) => void,
) {
  const { text } = req;
  switch (call) {
    case "answer":
      return { answer: await askDataPool(poolIds, text, answerHistory(turns)) };
    case "deep":
      return { answer: await answerDeep(poolIds, text) };
    case "chat":
      return { answer: chatAnswer(await assistantChat(text, conversationHistory(turns))) };
    case "chart":
      return { result: await generateChart(poolIds, text) };
    case "draft": {
      const streamId = draftStreamId();
      const stop = listenChatStream(streamId, onDraftPiece);
      try {
        const result: DraftResult = await writeProspecting(
          text,
          conversationHistory(turns),
          advancedStore.getState().draftCitationsEnabled,
          streamId,
        );
        return { result };
      } finally {
        stop();
      }
    }
    case "report": {
      setReportStep("Starting…");
      const stop = listen<{ step?: unknown }>("report:progress", (p) => {
        if (typeof p?.step === "string") setReportStep(p.step);
      });
      try {
        const report = req.template
          ? await generateReport(poolIds, req.template, null)
          : await generateReport(poolIds, null, text);
        return { report };
      } finally {
        stop();
        setReportStep(null);
      }
    }
  }
}

export function useAssistant(routePool: string | null, showAssistantTab: () => void) {
  const pools = useDataPools();
  const poolList = pools.data ?? [];
  const threads = useThreads("assistant");
  const actions = useThreadActions("assistant");
  const [conv, setConv] = useState<Conversation>(() => newConversation());
  const convRef = useRef(conv);
  convRef.current = conv;
  const latch = useRef(new ThreadLatch());
  const [selected, setSelected] = useState<string[]>([]);
  const [input, setInput] = useState("");
  const [lane, setLane] = useState<Lane>("auto");
  const [busy, setBusy] = useState(false);
  const [classifying, setClassifying] = useState(false);
  const [reportStep, setReportStep] = useState<string | null>(null);
  const [loadingThread, setLoadingThread] = useState<string | null>(null);
  const lastRoutePool = useRef<string | null>(null);
  const autoOpened = useRef(false);
  const busyRef = useRef(false);
  // Drafts whose Stop was pressed, by turn: a piece still arriving means the Stop came before the
  // generation had begun (which clears it), so it is sent once more.
  const stopsSent = useRef(new Map<string, number>());

  const startConversation = useCallback((threadId: string | null) => {
    const next = newConversation(threadId);
    latch.current = new ThreadLatch(threadId);
    convRef.current = next;
    setConv(next);
  }, []);

  const openThread = useCallback(
    (thread: ChatThread) => {
      startConversation(thread.id);
      setSelected(parsePoolIds(thread.pool_ids));
      setLoadingThread(thread.id);
      showAssistantTab();
    },
    [startConversation, showAssistantTab],
  );

  const newChat = useCallback(() => {
    startConversation(null);
    setLoadingThread(null);
    setInput("");
    showAssistantTab();
  }, [startConversation, showAssistantTab]);

  const onThreadDeleted = useCallback(
    (threadId: string) => {
      if (convRef.current.threadId === threadId) newChat();
    },
    [newChat],
  );

  // The opened thread's messages become its turns once they arrive.
  const messages = useMessages(loadingThread);
  useEffect(() => {
    if (loadingThread === null || !messages.isSuccess) return;
    if (convRef.current.threadId !== loadingThread) return;
    const stored = messages.data.flatMap((m) => {
      const turn = turnFromPayload(m.payload, nextTurnId());
      return turn ? [{ payload: m.payload, turn }] : [];
    });
    setConv((c) => replayThread(c, loadingThread, stored));
    setLoadingThread(null);
  }, [loadingThread, messages.isSuccess, messages.data]);

  // Pools gone from the list leave the selection; the route's pool starts a conversation over it alone.
  useEffect(() => {
    if (!pools.isSuccess) return;
    if (takesRoutePool(routePool, lastRoutePool.current, poolList)) {
      lastRoutePool.current = routePool;
      autoOpened.current = true;
      startConversation(null);
      setLoadingThread(null);
      setSelected([routePool!]);
      showAssistantTab();
      return;
    }
    const next = fillSelection(pruneSelection(selected, poolList), poolList);
    if (next !== selected) setSelected(next);
  }, [pools.isSuccess, poolList, selected, routePool, startConversation, showAssistantTab]);

  // On first showing, the most recent thread opens, unless the screen came for one pool.
  useEffect(() => {
    if (autoOpened.current || !threads.isSuccess) return;
    autoOpened.current = true;
    if (routePool !== null) return;
    const first = threads.data[0];
    if (first) openThread(first);
  }, [threads.isSuccess, threads.data, routePool, openThread]);

  const togglePool = useCallback(
    (id: string) => {
      setSelected((s) => {
        const next = toggleSelection(s, id);
        const threadId = convRef.current.threadId;
        if (threadId !== null) actions.setPools(threadId, poolIdsText(next));
        return next;
      });
    },
    [actions],
  );

  const send = useCallback(
    async (req: SendRequest): Promise<void> => {
      if (busyRef.current) return;
      busyRef.current = true;
      setBusy(true);
      const { key, turns } = convRef.current;
      const poolIds = selected;
      const ownLatch = latch.current;
      try {
        let routing: Routing;
        if (req.template) {
          routing =
            poolIds.length > 0 ? { call: "report" } : { call: null, notice: NO_POOL_TEXT, putBack: false };
        } else {
          let category: string | null = null;
          if (req.lane === "auto") {
            setClassifying(true);
            try {
              category = await classifyAssistantMessage(req.text, poolIds.length > 0);
            } catch {
              category = null;
            } finally {
              setClassifying(false);
            }
          }
          routing = routeMessage(req.lane, category, poolIds.length > 0, req.typed);
        }
        if (routing.call === null) {
          notify.warning(routing.notice);
          if (routing.putBack) setInput(req.text);
          return;
        }
        const call = routing.call;
        const kind = turnKindOf(call);
        const id = nextTurnId();
        const pending = {
          kind,
          id,
          pending: true,
          ...(kind === "qa" || kind === "chart" ? { question: req.text } : { prompt: req.text }),
          ...(kind === "qa" ? { answer: null } : kind === "report" ? { report: null } : { result: null }),
        } as Turn;
        setConv((c) => addTurn(c, key, pending));
        const thread = ownLatch.thread(async () => {
          const created = await actions.start(req.text, poolIdsText(poolIds));
          return created?.id ?? null;
        });
        void thread.then((threadId) => setConv((c) => bindThread(c, key, threadId)));

        let done: Turn;
        const onDraftPiece = (piece: string) => {
          setConv((c) => updatePendingDraft(c, key, id, { piece }));
          if (stopsSent.current.get(id) === 1) {
            stopsSent.current.set(id, 2);
            cancelAiGeneration().catch(() => {});
          }
        };
        try {
          const outcome = await runCall(call, req, poolIds, turns, setReportStep, onDraftPiece);
          done =
            pending.kind === "draft" && "result" in outcome
              ? settledDraft(pending, outcome.result as DraftResult)
              : ({ ...pending, ...outcome, pending: false } as Turn);
        } catch (err) {
          showErrorNotification(FAILURE_PREFIX[call] + errorText(err));
          done = {
            ...pending,
            pending: false,
            ...(kind === "draft" ? { error: errorText(err) } : {}),
          } as Turn;
          setConv((c) => settleTurn(c, key, done));
          return;
        } finally {
          stopsSent.current.delete(id);
        }
        setConv((c) => settleTurn(c, key, done));
        const threadId = await thread;
        if (threadId !== null && succeeded(done))
          actions.append(threadId, { role: "assistant", kind: done.kind, payload: turnPayload(done) });
      } finally {
        busyRef.current = false;
        setBusy(false);
      }
    },
    [selected, actions],
  );

  /** Stops a pending draft: the model ends at its next token and the draft keeps what it wrote. */
  const stopDraft = useCallback((turnId: string) => {
    if (stopsSent.current.has(turnId)) return;
    const key = convRef.current.key;
    stopsSent.current.set(turnId, 1);
    setConv((c) => updatePendingDraft(c, key, turnId, { stopping: true }));
    cancelAiGeneration().catch((err) => {
      stopsSent.current.delete(turnId);
      showErrorNotification(`Couldn't stop the draft: ${errorText(err)}`);
      setConv((c) => updatePendingDraft(c, key, turnId, { stopping: false }));
    });
  }, []);

  return {
    pools: poolList,
    poolsLoaded: pools.isSuccess,
    selected,
    togglePool,
    conv,
    loadingThread: loadingThread !== null,
    input,
    setInput,
    lane,
    setLane,
    busy,
    classifying,
    reportStep,
    send,
    stopDraft,
    openThread,
    newChat,
    onThreadDeleted,
  };
}
