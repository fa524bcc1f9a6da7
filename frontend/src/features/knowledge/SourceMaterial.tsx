// The Source Material tab: the knowledge base's two scopes, each a section of its own state, so an add
// can run in both at once.
import { Fragment } from "react";
import { SECTIONS } from "./model";
import { SourceSection } from "./SourceSection";
import "./knowledge.css";

export function SourceMaterial() {
  return (
    <div className="source-material">
      {SECTIONS.map((texts, i) => (
        <Fragment key={texts.scope}>
          {i > 0 && <hr className="source-rule" />}
          <SourceSection texts={texts} />
        </Fragment>
      ))}
    </div>
  );
}
