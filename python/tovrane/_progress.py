"""Progress bars through tqdm when it is installed."""

from __future__ import annotations

from typing import Any, Optional


class _Silent:
    def update(self, n: int = 1) -> None:
        pass

    def set_postfix_str(self, s: str) -> None:
        pass

    def close(self) -> None:
        pass


def bar(progress: bool, total: Optional[int], desc: str) -> Any:
    """A tqdm bar when progress is true and tqdm is importable, else a no-op."""
    if not progress:
        return _Silent()
    try:
        from tqdm.auto import tqdm
    except ImportError:
        return _Silent()
    return tqdm(total=total, desc=desc, leave=False)
