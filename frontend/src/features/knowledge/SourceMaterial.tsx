// The Source Material tab: the knowledge base's two scopes, each a section of its own state, so an add
// can run in both at once, under what the first add downloads while the embedding model is not here yet.
import { Fragment } from "react";
import { useAiModels } from "../ai-model/hooks";
import { embeddingNoteFor, SECTIONS } from "./model";
import { SourceSection } from "./SourceSection";
import "./knowledge.css";

export function SourceMaterial() {
  const note = embeddingNoteFor(useAiModels().data);
  return (
    <div className="source-material">
      {note && <p className="muted small source-model-note">{note}</p>}
      {SECTIONS.map((texts, i) => (
        <Fragment key={texts.scope}>
          {i > 0 && <hr className="source-rule" />}
          <SourceSection texts={texts} />
        </Fragment>
      ))}
    </div>
  );
}
