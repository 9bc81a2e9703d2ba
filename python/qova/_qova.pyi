# The compiled part of the package; call it through qova, which checks arguments.
from typing import Any, List, Optional, Tuple

import numpy as np
import numpy.typing as npt

_Array = npt.NDArray[Any]

class QovaError(Exception): ...

formats: str

def load_table(path: str) -> None: ...
def apply(kind: int, strength: int, poles: List[int], centre: int, bandwidth: int, order: int, linear: bool,
          image: _Array, out: _Array, threads: int) -> None: ...
def hsi(image: _Array) -> _Array: ...
def transform_file(src: str, dst: str, kind: int, strength: int, poles: List[int], centre: int, bandwidth: int,
                   order: int, linear: bool, quality: Optional[int], lossless: bool, strip: bool,
                   threads: int) -> List[str]: ...
def transform_bytes(data: bytes, kind: int, strength: int, poles: List[int], centre: int, bandwidth: int, order: int,
                    linear: bool, format: Optional[str], quality: Optional[int], lossless: bool, strip: bool,
                    threads: int) -> Tuple[bytes, List[str]]: ...
