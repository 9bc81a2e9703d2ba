# The compiled part of the package; call it through qova, which checks arguments.
from typing import Any, Dict, List, Optional, Tuple

import numpy as np
import numpy.typing as npt

_Array = npt.NDArray[Any]

class QovaError(Exception): ...

class OperatorKind:
    SATURATION: "OperatorKind"
    HUE: "OperatorKind"
    BANDPASS: "OperatorKind"

class ParameterType:
    WHOLE: "ParameterType"
    FLAG: "ParameterType"
    POLES: "ParameterType"

class Parameter:
    name: str
    type: ParameterType
    min: int
    max: int
    default: int
    required: bool
    unit: str
    description: str
    help: str

class OperatorInfo:
    kind: OperatorKind
    name: str
    title: str
    summary: str
    parameters: List[Parameter]

class Operation:
    kind: OperatorKind
    @staticmethod
    def make(kind: OperatorKind, values: Dict[str, object]) -> "Operation": ...
    def get(self, name: str) -> Any: ...
    def validate(self) -> None: ...
    def warning(self) -> Optional[str]: ...

formats: str
LOCUS: Tuple[int, int]
kernels: str

def operators() -> List[OperatorInfo]: ...
def check_whole(kind: OperatorKind, name: str, value: int) -> int: ...
def pole_tenths(degrees: float) -> int: ...
def poles_from_text(text: str) -> List[int]: ...
def load_table(path: str) -> None: ...
def apply(steps: List[Operation], image: _Array, out: _Array, threads: int) -> None: ...
def hsi(image: _Array) -> _Array: ...
def transform_file(src: str, dst: str, steps: List[Operation], quality: Optional[int], lossless: bool, strip: bool,
                   threads: int) -> List[str]: ...
def transform_bytes(data: bytes, steps: List[Operation], format: Optional[str], quality: Optional[int], lossless: bool,
                    strip: bool, threads: int) -> Tuple[bytes, List[str]]: ...

class ImageInfo:
    width: int
    height: int
    channels: int
    bit_depth: int
    coded_bits: int
    format: str
    quality: int
    orientation: int
    turned: bool
    colour: str
    icc_profile: Optional[bytes]
    exif: Optional[bytes]
    xmp: Optional[str]
    iptc: Optional[bytes]
    comments: List[str]

def read(path: Optional[str], data: Optional[bytes], orient: bool) -> Tuple[_Array, ImageInfo, List[str]]: ...
def write(path: Optional[str], image: _Array, info: Optional[ImageInfo], format: Optional[str], quality: Optional[int],
          lossless: bool, strip: bool, threads: int) -> Tuple[Optional[bytes], List[str]]: ...

class Counted:
    def __init__(self, path: Optional[str], pixels: Optional[_Array], info: Optional[ImageInfo], name: str) -> None: ...

def statistics(steps: List[Operation], images: List[Counted], threads: int) -> Tuple[List[Dict[str, Any]], List[str]]: ...
def plot(steps: List[Operation], images: List[Counted], format: str, threads: int) -> Tuple[bytes, List[str]]: ...
