#!/usr/bin/env python3
"""Scores the article extractor's texts against a folder of reference pages.

Usage: readable_suite_score.py PAGES OURS [PAGE]

PAGES holds one folder <name> per page with expected.html (the article a reader should get) and
expected-metadata.json (whose "title" is the title it should get). OURS holds, per page, <name>.txt (the
extractor's text) and <name>.title (its title), both UTF-8; readable_suite_score_bench writes them.

The expected text is every piece of text of expected.html as Python's html.parser gives it (character
references decoded), script and style left out, the pieces joined by blanks: a tag always ends a word. Both texts are lower-cased and cut into words as
re.findall(r"\\w+", ...) does: runs of Unicode letters, digits and underscores, so that a run of CJK
ideographs is one word. F1 is taken over the two multisets of words: the overlap is the sum, over each
distinct word, of the smaller of its two counts; precision is the overlap over our word count, recall the
overlap over the expected count. Two empty texts score 1, one empty text 0. Titles are compared exactly
once blanks are trimmed at both ends and each run of blanks inside is one space (stored copies of a page
disagree on how a title wraps).

Prints per page the F1 and whether the title matches, then the mean F1, the pages under 0.95 and the exact
titles. Given PAGE, also prints that page's text with the words it lacks and has too many of.
"""

import collections
import html.parser
import json
import os
import re
import sys

WORD = re.compile(r"\w+")


class _TextOf(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts = []
        self.skipping = 0

    def handle_starttag(self, tag, attrs):
        if tag in ("script", "style"):
            self.skipping += 1

    def handle_endtag(self, tag):
        if tag in ("script", "style") and self.skipping > 0:
            self.skipping -= 1

    def handle_data(self, data):
        if not self.skipping:
            self.parts.append(data)


def text_of_html(markup):
    parser = _TextOf()
    parser.feed(markup)
    parser.close()
    return " ".join(parser.parts)


def words(text):
    return WORD.findall(text.lower())


def word_f1(ours, expected):
    a, b = collections.Counter(words(ours)), collections.Counter(words(expected))
    total_a, total_b = sum(a.values()), sum(b.values())
    if total_a == 0 and total_b == 0:
        return 1.0
    if total_a == 0 or total_b == 0:
        return 0.0
    overlap = sum((a & b).values())
    if overlap == 0:
        return 0.0
    precision, recall = overlap / total_a, overlap / total_b
    return 2 * precision * recall / (precision + recall)


def collapsed(text):
    return " ".join(text.split())


def surplus(more, fewer):
    left = collections.Counter(words(more)) - collections.Counter(words(fewer))
    return " ".join(w + ("x%d" % n if n > 1 else "") for w, n in left.most_common(60))


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def main(argv):
    if len(argv) < 3:
        print("usage: %s PAGES OURS [PAGE]" % argv[0], file=sys.stderr)
        return 2
    pages_dir, ours_dir = argv[1], argv[2]
    shown = argv[3] if len(argv) > 3 else None
    names = sorted(
        n
        for n in os.listdir(pages_dir)
        if os.path.isfile(os.path.join(pages_dir, n, "expected.html"))
        and os.path.isfile(os.path.join(ours_dir, n + ".txt"))
    )
    if not names:
        print("no pages under %s" % pages_dir)
        return 1
    total, under, titles, with_titles = 0.0, [], 0, 0
    for name in names:
        expected = text_of_html(read(os.path.join(pages_dir, name, "expected.html")))
        ours = read(os.path.join(ours_dir, name + ".txt"))
        f1 = word_f1(ours, expected)
        total += f1
        if f1 < 0.95:
            under.append(name)
        if name == shown:
            print(ours)
            print("-- missing: " + surplus(expected, ours))
            print("-- extra: " + surplus(ours, expected))
        expected_title = None
        try:
            metadata = json.loads(read(os.path.join(pages_dir, name, "expected-metadata.json")))
            if isinstance(metadata, dict) and isinstance(metadata.get("title"), str):
                expected_title = collapsed(metadata["title"])
        except (OSError, ValueError):
            pass
        title_path = os.path.join(ours_dir, name + ".title")
        title = collapsed(read(title_path)) if os.path.isfile(title_path) else ""
        line = "%-40s f1 %.4f  title " % (name, f1)
        if expected_title is None:
            line += "-"
        else:
            with_titles += 1
            if title == expected_title:
                titles += 1
                line += "ok"
            else:
                line += 'differs  (ours "%s", expected "%s")' % (title, expected_title)
        print(line)
    print(
        "pages: %d, mean f1: %.4f, under 0.95: %d (%s), exact titles: %d/%d"
        % (len(names), total / len(names), len(under), " ".join(under), titles, with_titles)
    )
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
