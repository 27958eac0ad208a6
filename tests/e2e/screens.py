# SPDX-License-Identifier: GPL-3.0-or-later
"""The screens Ulvex must draw, built cell by cell from their layout tables."""

from harness import glyphs

BLANK = (" ", None)


def blank_screen():
    return [[BLANK for _ in range(80)] for _ in range(25)]


def put(screen, row, col, text, colour):
    """Places code-page-437 bytes (or str of glyphs) at row/col in a colour."""
    if isinstance(text, bytes):
        text = glyphs(text)
    for i, ch in enumerate(text):
        screen[row - 1][col - 1 + i] = (ch, None if ch == " " else colour)


def splash():
    s = blank_screen()
    for row in range(1, 25):
        put(s, row, 1, b"\xce" * 80, 13)
    put(s, 8, 24, b"\xdb" + b"\xdf" * 33 + b"\xdb", 14)
    put(s, 9, 24, b"\xdb", 14)
    put(s, 9, 25, b" UlvexTool v.1.1 \xe1 - Bralvo 1995 ", 10)
    put(s, 9, 58, b"\xdb ", 14)
    put(s, 10, 24, b"\xdb" + b"\xdc" * 33 + b"\xdb ", 14)
    put(s, 11, 25, b" " * 35, 14)
    put(s, 16, 34, b"\xdb" + b"\xdf" * 13 + b"\xdb", 14)
    put(s, 17, 34, b"\xdb", 14)
    put(s, 17, 35, b" Premi INVIO ", 10)
    put(s, 17, 48, b"\xdb ", 14)
    put(s, 18, 34, b"\xdb" + b"\xdc" * 13 + b"\xdb ", 14)
    put(s, 19, 35, b" " * 15, 14)
    return s


def main_screen(callsign=b"IW2ABC", answer=b""):
    s = blank_screen()
    header = b"       - Ulvex v. 1.1 \xe1 by Bralvo - Splitter per WinPack -      "
    put(s, 1, 1, header, 14)
    row = 1
    if len(callsign) <= 16:
        put(s, 1, 65, callsign, 14)
    else:
        row = 2
        put(s, 2, 1, callsign, 14)
    put(s, row + 1, 1, b"\xdc" * 80, 10)
    put(s, row + 3, 1, b"Nome del file da splittare (0 = Annulla)  (1 = Directory)? " + answer, 10)
    return s


def diff(expected, actual_screen, rows=range(1, 26)):
    """Differences between an expected cell grid and a captured Screen, as text."""
    problems = []
    for r in rows:
        for c in range(1, 81):
            want = expected[r - 1][c - 1]
            got = actual_screen.cell(r, c)
            if want[0] != got[0] or (want[0] != " " and want[1] != got[1]):
                problems.append(f"row {r} col {c}: want {want!r} got {got!r}")
    return problems[:20]


def dialogue(callsign=b"IW2ABC", typed_name=b"test.zip", name=b"TEST.ZIP", description=b"Prova di invio"):
    """The main screen and a typical pass through the dialogue up to the confirmation."""
    s = main_screen(callsign, typed_name)
    rows = [
        b"Tipo (P=Personale , B=Bollettino  , Default: B)? ",
        b"Destinatario (Default: SPLIT)? ",
        b"Route o BBS (default: ITA)? ",
        b"Dimensione degli split (Default:6000 bytes)? ",
        b"Descrizione (max.40 caratteri)? " + description,
        b"\xdf" * 80,
        b"Intestazione dei messaggi 7Plus: SB SPLIT @ ITA",
        b"File da inviare: " + name,
        b"Dimensione Splits:  6  Kb ",
        b"Descrizione: ".ljust(14) + description,
        b"\xdf" * 80,
        b"Tutto OK ? (S/N)? ",
    ]
    for i, text in enumerate(rows):
        put(s, 5 + i, 1, text, 10)
    return s


# --- the job's rows (the text window of rows 17 to 23) ------------------------

JOB_TOP, JOB_BOTTOM = 17, 23


def encoder_echo(name=b"TEST.ZIP", size=b"6000"):
    """What the command interpreter shows while it runs encode.bat: an empty line,
    then its prompt and the batch file's one line."""
    return [b"", b"C:\\WINPACK\\UPLOAD>7PLUS " + name + b" -t /ex -y -j -p -sb " + size + b" -tb format.def >> nul"]


def part_line(n):
    return b"Creazione Split numero " + (b" %d " % n) + b"..."


OK_LINE = b"      ..........Ok   !!!    Premi < ESC > per terminare."


def window_rows(lines, open_last=False):
    """Lines printed one after the other into the job's window, each (bytes,
    colour) and each ended by a line feed (but the last one with open_last: a
    question still waiting); longer ones wrap at column 80. A line feed on the
    window's bottom row scrolls it. Returns the (bytes, colour) of rows 17 to 23."""
    height = JOB_BOTTOM - JOB_TOP + 1
    rows = [(b"", None)] * height
    r = 0

    def line_feed():
        nonlocal r, rows
        if r == height - 1:
            rows = rows[1:] + [(b"", None)]
        else:
            r += 1

    for i, (text, colour) in enumerate(lines):
        pieces = [text[k:k + 80] for k in range(0, len(text), 80)] or [b""]
        for j, piece in enumerate(pieces):
            if j:
                line_feed()
            rows[r] = (piece, colour)
        if not (open_last and i == len(lines) - 1):
            line_feed()
    return rows


def put_window(screen, lines, open_last=False):
    for i in range(JOB_TOP, JOB_BOTTOM + 1):
        screen[i - 1] = [BLANK for _ in range(80)]
    for i, (text, colour) in enumerate(window_rows(lines, open_last)):
        put(screen, JOB_TOP + i, 1, text, colour)
    return screen


def job_done(parts, typed_name=b"test.zip", name=b"TEST.ZIP", size=b"6000", description=b"Prova di invio",
             callsign=b"IW2ABC"):
    """The screen on the final line of a typical pass with `parts` part messages."""
    s = dialogue(callsign, typed_name, name, description)
    put(s, 16, 1, b"Tutto OK ? (S/N)? S", 10)
    lines = [(b"Esecuzione 7PLUS , attendi...", 10)] + [(t, 10) for t in encoder_echo(name, size)]
    lines += [(part_line(n), 10) for n in range(1, parts + 1)] + [(OK_LINE, 10)]
    return put_window(s, lines)


def recovery(typed_name=b"nothere.zip", name=b"NOTHERE.ZIP", description=b"Prova di invio", callsign=b"IW2ABC"):
    """The screen of the missing-file recovery as its prompt waits."""
    s = dialogue(callsign, typed_name, name, description)
    put(s, 16, 1, b"Tutto OK ? (S/N)? S", 10)
    lines = [(b"Esecuzione 7PLUS , attendi...", 10)] + [(t, 10) for t in encoder_echo(name)]
    lines.append((b"File non trovato", 10))
    missing = b"Il file " + name
    tail = b" non esiste nella directory di lavoro !"
    if len(missing) % 80 + len(tail) > 80:  # the last item starts on the next row
        missing += b" " * (80 - len(missing) % 80)
    lines += [(missing + tail, 14),
              (b"Controlla se il nome e' esatto e se si trova nella directory C:\\WINPACK\\UPLOAD", 14),
              (b"Premi un tasto...", 14)]
    return put_window(s, lines, open_last=True)


# --- printing as the program prints, for screens with long answers ------------

END, NONE, ZONE = "end_line", "none", "next_zone"


class Printer:
    """The program's printing on a cell grid: the fit rule, the deferred wrap at
    column 80 and the 14-column zones. No scrolling: for screens that fit."""

    def __init__(self, screen, row, colour=10):
        self.s, self.row, self.col, self.colour = screen, row, 1, colour

    def line_feed(self):
        self.row, self.col = self.row + 1, 1

    def chars(self, text):
        for b in text:
            if self.col > 80:
                self.line_feed()
            put(self.s, self.row, self.col, bytes([b]), self.colour)
            self.col += 1

    def separator(self, sep):
        if sep == END:
            self.line_feed()
        elif sep == ZONE:
            c = self.col - 1
            n = 14 - c % 14
            if c + n + 14 <= 80:
                self.chars(b" " * n)
            elif c != 0:
                self.line_feed()

    def text(self, text, sep=END):
        if text and self.col > 1 and len(text) > 80 - (self.col - 1):
            self.line_feed()
        self.chars(text)
        self.separator(sep)

    def question(self, prompt, typed=b""):
        """A question answered with Enter: prompt and typing character by character."""
        self.chars(prompt + b"? " + typed)
        self.line_feed()


def upper(text):
    return text.upper()


def dialogue_screen(typed_name, answers=(b"", b"", b"", b""), description=b"Prova di invio", size_number=b" 6 ",
                    callsign=b"IW2ABC", confirm=b"S"):
    """The main screen and a pass through the dialogue with the answers as typed,
    up to the confirmation; `size_number` is the number text of the size line.
    Returns (screen, the print position's row after the confirmation)."""
    s = main_screen(callsign)
    p = Printer(s, 4 if len(callsign) <= 16 else 5)
    p.question(b"Nome del file da splittare (0 = Annulla)  (1 = Directory)", typed_name)
    typed_type, typed_recipient, typed_route, typed_size = answers
    p.question(b"Tipo (P=Personale , B=Bollettino  , Default: B)", typed_type)
    p.question(b"Destinatario (Default: SPLIT)", typed_recipient)
    p.question(b"Route o BBS (default: ITA)", typed_route)
    p.question(b"Dimensione degli split (Default:6000 bytes)", typed_size)
    p.question(b"Descrizione (max.40 caratteri)", description)
    for _ in range(80):
        p.text(b"\xdf", NONE)
    p.text(b"", END)
    p.text(b"Intestazione dei messaggi 7Plus: S", NONE)
    p.text(upper(typed_type or b"B"), NONE)
    p.text(b" ", NONE)
    p.text(upper(typed_recipient or b"SPLIT"), NONE)
    p.text(b" @ ", NONE)
    p.text(upper(typed_route or b"ITA"), END)
    p.text(b"File da inviare: ", NONE)
    p.text(upper(typed_name), END)
    p.text(b"Dimensione Splits: ", NONE)
    p.text(size_number, NONE)
    p.text(b" Kb ", END)
    p.text(b"Descrizione: ", ZONE)
    p.text(description, END)
    for _ in range(80):
        p.text(b"\xdf", NONE)
    p.question(b"Tutto OK ? (S/N)", confirm)
    return s, p.row
