// Unit-test set-up: a loaded machine can take more than a second to render a screen, so queries that
// wait for an element wait longer than Testing Library's default before they fail.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 5000 });
