"""Operations, aliases and the lookup of protocol and operation names."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Dict, List, Optional, Sequence, Tuple

__all__ = ["Operation", "OPERATIONS", "closest"]


@dataclass(frozen=True)
class Operation:
    """One of the 40 camera operations, each performed by one C export.

    Attributes:
        index: position in the export order of ``kavrel.h`` (0..39).
        name: the export's name, such as ``"YT_StartTurnLeft"``.
        alias: the short name the ``kavrel`` tool takes, such as ``"left"``.
        takes_param: whether the export reads a command parameter (speed,
            preset or switch number); the five that do not ignore ``param``.
    """

    index: int
    name: str
    alias: str
    takes_param: bool

    @property
    def stop(self) -> "Optional[Operation]":
        """The operation that ends this one, for the starts of movements
        (``left`` -> ``stop-left``); None for every other operation."""
        if self.index < 30 and self.index % 2 == 0:
            return OPERATIONS[self.index + 1]
        return None

    def __str__(self) -> str:
        return self.name

    def __repr__(self) -> str:
        return f"Operation({self.index}, {self.name!r}, alias={self.alias!r})"


# (export name, alias) in the order of kavrel.h; the aliases are the tool's.
_TABLE: Tuple[Tuple[str, str], ...] = (
    ("YT_StartTurnLeft", "left"),
    ("YT_StopTurnLeft", "stop-left"),
    ("YT_StartTurnRight", "right"),
    ("YT_StopTurnRight", "stop-right"),
    ("YT_StartTurnUp", "up"),
    ("YT_StopTurnUp", "stop-up"),
    ("YT_StartTurnDown", "down"),
    ("YT_StopTurnDown", "stop-down"),
    ("YT_StartTurnTopLeft", "top-left"),
    ("YT_StopTurnTopLeft", "stop-top-left"),
    ("YT_StartTurnTopRight", "top-right"),
    ("YT_StopTurnTopRight", "stop-top-right"),
    ("YT_StartTurnBottomLeft", "bottom-left"),
    ("YT_StopTurnBottomLeft", "stop-bottom-left"),
    ("YT_StartTurnBottomRight", "bottom-right"),
    ("YT_StopTurnBottomRight", "stop-bottom-right"),
    ("YT_StartTurnAuto", "scan"),
    ("YT_StopTurnAuto", "stop-scan"),
    ("YT_StartTurnBig", "iris-open"),
    ("YT_StopTurnBig", "stop-iris-open"),
    ("YT_StartTurnSmall", "iris-close"),
    ("YT_StopTurnSmall", "stop-iris-close"),
    ("YT_StartTurnFoucsFar", "focus-far"),
    ("YT_StopTurnFoucsFar", "stop-focus-far"),
    ("YT_StartTurnFoucsNear", "focus-near"),
    ("YT_StopTurnFoucsNear", "stop-focus-near"),
    ("YT_StartTurnRoomWide", "zoom-wide"),
    ("YT_StopTurnRoomWide", "stop-zoom-wide"),
    ("YT_StartTurnRoomSmall", "zoom-small"),
    ("YT_StopTurnRoomSmall", "stop-zoom-small"),
    ("YT_TurnOver", "turn-over"),
    ("SetPreset", "preset-set"),
    ("ClearPreset", "preset-clear"),
    ("GoToPreset", "preset-go"),
    ("SwitchOn", "switch-on"),
    ("SwitchOff", "switch-off"),
    ("TurnLightOn", "light-on"),
    ("TurnLightOff", "light-off"),
    ("TurnSweeperOn", "wiper-on"),
    ("TurnSweeperOff", "wiper-off"),
)

_NO_PARAM = frozenset({"YT_TurnOver", "TurnLightOn", "TurnLightOff", "TurnSweeperOn", "TurnSweeperOff"})

#: The 40 operations in the export order of ``kavrel.h``.
OPERATIONS: Tuple[Operation, ...] = tuple(
    Operation(i, name, alias, name not in _NO_PARAM) for i, (name, alias) in enumerate(_TABLE)
)

# Every spelling an operation is taken by, lowered: alias, export name and the
# export name without its "YT_" prefix, as the tool takes them.
OPERATION_KEYS: Dict[str, int] = {}
for _op in OPERATIONS:
    for _key in (_op.alias, _op.name, _op.name[3:] if _op.name.startswith("YT_") else _op.name):
        OPERATION_KEYS.setdefault(_key.lower(), _op.index)
del _op, _key

# Candidates for "did you mean": aliases first, then export names.
OPERATION_SPELLINGS: Tuple[str, ...] = tuple(op.alias for op in OPERATIONS) + tuple(
    op.name for op in OPERATIONS
)


def _distance(a: str, b: str) -> int:
    """Edit distance ignoring case."""
    a, b = a.lower(), b.lower()
    row = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        diagonal, row[0] = row[0], i
        for j in range(1, len(b) + 1):
            above = row[j]
            row[j] = min(row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1]))
            diagonal = above
    return row[len(b)]


def closest(text: str, candidates: Sequence[str], limit: int = 3) -> List[str]:
    """The candidates nearest to ``text``, best first (at most ``limit``).

    A candidate qualifies within an edit distance of a third of the text's
    length (at least 2), or when it contains the text ("pelco"). Ties go to
    the shorter name, then to the candidates' order. This is the tool's rule,
    so a script and ``kavrel`` suggest the same names.
    """
    needle = text.lower()
    bound = max(2, len(text) // 3)
    scored = []
    for order, name in enumerate(candidates):
        score = _distance(text, name)
        if score > bound and len(needle) >= 2 and needle in name.lower():
            score = bound
        if score <= bound:
            scored.append((score, len(name), order, name))
    scored.sort()
    return [name for _, _, _, name in scored[:limit]]


def did_you_mean(names: Sequence[str]) -> str:
    """'"a", "b" or "c"' for a message, or '' when there is nothing to offer."""
    quoted = [f'"{n}"' for n in names]
    if len(quoted) <= 1:
        return "".join(quoted)
    return ", ".join(quoted[:-1]) + " or " + quoted[-1]
