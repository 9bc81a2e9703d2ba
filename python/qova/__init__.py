"""qova: saturation, hue polarisation and a wavelength band filter on numpy
arrays, image files and encoded bytes.

The results are the ``qova`` tool's, pixel for pixel: the same pipeline, the
same mappings and the same operators run underneath. Arrays are uint8 or
uint16 in RGB order, shaped (H, W), (H, W, C) with C from 1 to 4 (grey, grey
and alpha, RGB, RGBA; alpha passes through) or (N, H, W, C) for a batch; any
strides work, negative ones included. The GIL is released while pixels are
worked on; ``threads=1`` by default, ``threads=0`` uses every core, and the
output is the same for any number.
"""

import math as _math
import os as _os
import warnings as _warnings
from dataclasses import dataclass as _dataclass
from typing import Any as _Any
from typing import Iterable as _Iterable
from typing import List as _List
from typing import Optional as _Optional
from typing import Sequence as _Sequence
from typing import Tuple as _Tuple
from typing import Union as _Union
from typing import cast as _cast

import numpy as _np
import numpy.typing as _npt

from . import _qova
from ._qova import QovaError

__all__ = [
    "saturation", "hue", "bandpass", "hsi", "Saturation", "Hue", "Bandpass", "Operation", "transform_file",
    "transform_bytes", "QovaError", "QovaWarning",
]
__version__ = "1.0.0"

_qova.load_table(_os.path.join(_os.path.dirname(__file__), "cie_table.txt"))

_SATURATION, _HUE, _BANDPASS = 0, 1, 2
_Array = _npt.NDArray[_Any]  # uint8 or uint16 pixels; int32 planes from hsi()
_INT32 = (-(2**31), 2**31 - 1)
_LOCUS = (380, 698)  # the dominant wavelengths the band filter finds, nm

_PathLike = _Union[str, "_os.PathLike[str]"]


class QovaWarning(UserWarning):
    """Something was wrong with an input but did not stop it being done."""


def _whole(name: str, value: object, lo: int, hi: int) -> int:
    if isinstance(value, (bool, _np.bool_)) or not isinstance(value, (int, _np.integer)):
        raise TypeError(f"{name} needs a whole number between {lo} and {hi}, not {value!r}")
    if not lo <= int(value) <= hi:
        raise ValueError(f"{name} must be between {lo} and {hi}, not {value}")
    return int(value)


def _flag(name: str, value: object) -> bool:
    if not isinstance(value, (bool, _np.bool_)):
        raise TypeError(f"{name} needs True or False, not {value!r}")
    return bool(value)


def _pole_list(poles: object) -> _Tuple[float, ...]:
    """The poles as given, in a tuple (a generator is read once, here)."""
    if isinstance(poles, (str, bytes)) or not hasattr(poles, "__iter__"):
        raise TypeError(f"poles needs a sequence of degrees, e.g. [30, 210.5], not {poles!r}")
    return tuple(_cast(_Iterable[float], poles))


def _tenths(poles: _Optional[_Tuple[float, ...]]) -> _Tuple[int, ...]:
    """Poles in degrees with at most one decimal, as tenths of a degree."""
    if poles is None:
        return ()
    tenths = []
    for p in poles:
        if isinstance(p, (bool, _np.bool_)) or not isinstance(p, (int, float, _np.integer, _np.floating)):
            raise TypeError(f"poles: {p!r} is not a number of degrees with at most one decimal")
        degrees = float(p)
        if not _math.isfinite(degrees):
            raise ValueError(f"poles: {p!r} is not a number of degrees between 0 and 360")
        t = round(degrees * 10)
        if abs(degrees * 10 - t) > 1e-6:
            raise ValueError(f"poles: {p!r} is not a number of degrees with at most one decimal")
        if not 0 <= t <= 3600:
            raise ValueError(f"poles: {p!r} is not between 0 and 360 degrees")
        tenths.append(int(t))
    if not tenths:
        raise ValueError("poles needs at least one pole in degrees, e.g. [30, 210.5]")
    return tuple(tenths)


def _threads(threads: object) -> int:
    n = _whole("threads", threads, 0, 1024)
    return n if n > 0 else (_os.cpu_count() or 1)


def _checked_input(img: object, name: str) -> _Array:
    if not isinstance(img, _np.ndarray):
        raise TypeError(f"qova.{name} takes a numpy array, not {type(img).__name__}")
    if img.dtype.kind == "u" and img.dtype.itemsize == 2 and not img.dtype.isnative:
        raise TypeError(f"qova.{name} takes native-order uint16, not big-endian; convert with img.astype(np.uint16)")
    if img.dtype not in (_np.uint8, _np.uint16):
        hint = ("(img * 255).round().astype(np.uint8) for floats in 0..1, or * 65535 and np.uint16"
                if img.dtype.kind == "f" else "img.astype(np.uint8) or img.astype(np.uint16) if the values fit")
        raise TypeError(f"qova.{name} takes uint8 or uint16 arrays, not {img.dtype}; convert it: {hint}")
    _check_shape(img.shape, name)
    return img


def _checked(img: object, out: _Optional[_Array], name: str) -> _Tuple[_Array, _Array]:
    """The input and the array to write, after every check."""
    img = _checked_input(img, name)
    if out is None:
        return img, _np.empty(img.shape, img.dtype)
    if not isinstance(out, _np.ndarray):
        raise TypeError(f"out must be a numpy array, not {type(out).__name__}")
    if out.shape != img.shape or out.dtype != img.dtype:
        raise ValueError(f"out is {out.dtype} {out.shape}, the input {img.dtype} {img.shape}: they must match")
    if not out.flags.writeable:
        raise ValueError("out is read-only")
    in_place = (out.__array_interface__["data"][0] == img.__array_interface__["data"][0]
                and out.strides == img.strides)
    if not in_place and _np.may_share_memory(img, out):
        raise ValueError("out overlaps the input without being it: pass out=img to work in place, or a separate array")
    return img, out


def _check_shape(shape: _Tuple[int, ...], name: str) -> None:
    hint = ""
    if len(shape) in (3, 4) and shape[-3] in (1, 2, 3, 4) and shape[-1] > 4:
        hint = f"; it looks channels-first: np.moveaxis(img, {len(shape) - 3}, -1) gives channels last"
        if len(shape) == 3:
            hint += ", or img[..., None] if it is a batch of grey images"
    if len(shape) not in (2, 3, 4):
        raise ValueError(f"qova.{name} takes (H, W), (H, W, C) or (N, H, W, C) arrays, not shape {shape}")
    if len(shape) >= 3 and not 1 <= shape[-1] <= 4:
        raise ValueError(f"qova.{name} takes 1 to 4 channels last (grey, grey+alpha, RGB, RGBA), "
                         f"not shape {shape}{hint}")


def _warn_about_centre(centre: int, bandwidth: int, order: int, stacklevel: int) -> None:
    """The tool's warning when no wavelength of the locus can keep its full weight."""
    first, last = _LOCUS
    if first <= centre <= last:
        return
    gap, half = (first - centre if centre < first else centre - last), bandwidth // 2
    if gap >= half or order == 0:
        consequence = "every pixel will be dimmed"
        if first <= bandwidth <= last:
            consequence += f" (centre comes first, then bandwidth: Bandpass({bandwidth}, {centre})?)"
    elif centre < first:
        consequence = f"only dominant wavelengths below {centre + half} nm keep their brightness"
    else:
        consequence = f"only dominant wavelengths above {centre - half} nm keep their brightness"
    _warnings.warn(f"centre {centre} nm lies outside the spectral locus ({first}..{last} nm): {consequence}",
                   QovaWarning, stacklevel=stacklevel + 1)


def _run(kind: int, img: _Array, out: _Optional[_Array], threads: int, name: str, strength: int = 0,
         poles: _Tuple[int, ...] = (), centre: int = 550, bandwidth: int = 100, order: int = 2,
         linear: bool = True) -> _Array:
    img, target = _checked(img, out, name)
    _qova.apply(kind, strength, list(poles), centre, bandwidth, order, linear, img, target, threads)
    return target


def saturation(img: _Array, strength: int, *, out: _Optional[_Array] = None,
               threads: int = 1) -> _Array:
    """Raises or lowers saturation by ``strength`` percent of itself (-100..100)."""
    s = _whole("strength", strength, -100, 100)
    return _run(_SATURATION, img, out, _threads(threads), "saturation", strength=s)


def hue(img: _Array, strength: int, *, poles: _Optional[_Iterable[float]] = None,
        out: _Optional[_Array] = None, threads: int = 1) -> _Array:
    """Pulls each hue toward its pole by ``strength`` percent of its distance
    (-100..100; negative pushes away). Without ``poles``: 0, 120 and 240
    degrees, a hue pushed past 0 or 360 stopping there; with them (degrees,
    at most one decimal), toward the nearer pole round the circle, wrapping."""
    s = _whole("strength", strength, -100, 100)
    tenths = _tenths(None if poles is None else _pole_list(poles))
    return _run(_HUE, img, out, _threads(threads), "hue", strength=s, poles=tenths)


def _band(centre: object, bandwidth: object, order: object, stacklevel: int) -> _Tuple[int, int, int]:
    c = _whole("centre", centre, *_INT32)
    b = _whole("bandwidth", bandwidth, 2, 100000)
    o = _whole("order", order, *_INT32)
    _warn_about_centre(c, b, o, stacklevel + 1)
    return c, b, o


def bandpass(img: _Array, centre: int, bandwidth: int, order: int = 2, *, linear: bool = True,
             out: _Optional[_Array] = None, threads: int = 1) -> _Array:
    """Dims each pixel by how far its dominant wavelength lies from ``centre``
    nm: full weight within half of ``bandwidth``, half up to it, then a
    Butterworth fall of ``order``. In linear light unless ``linear=False``.
    Greys and white lie at 577 nm, so a band away from it darkens them too."""
    c, b, o = _band(centre, bandwidth, order, 2)
    return _run(_BANDPASS, img, out, _threads(threads), "bandpass", centre=c, bandwidth=b, order=o,
                linear=_flag("linear", linear))


def hsi(img: _Array) -> _Array:
    """The integer planes the operators see, int32 with 3 channels last:
    R + G + B, hue in tenths of a degree (0..3600), saturation (0..999)."""
    return _qova.hsi(_checked_input(img, "hsi"))


_Args = _Tuple[int, int, _List[int], int, int, int, bool]


@_dataclass(frozen=True)
class Saturation:
    """``saturation`` as a value: frozen, picklable, callable on arrays."""
    strength: int

    def __post_init__(self) -> None:
        _whole("strength", self.strength, -100, 100)

    def __call__(self, img: _Array, *, out: _Optional[_Array] = None, threads: int = 1) -> _Array:
        return saturation(img, self.strength, out=out, threads=threads)

    def _args(self) -> _Args:
        return (_SATURATION, self.strength, [], 550, 100, 2, True)


@_dataclass(frozen=True)
class Hue:
    """``hue`` as a value: frozen, picklable, callable on arrays. ``poles``
    takes any sequence or iterable of degrees and is kept as a tuple."""
    strength: int
    poles: _Optional[_Sequence[float]] = None

    def __post_init__(self) -> None:
        _whole("strength", self.strength, -100, 100)
        if self.poles is not None:
            poles = _pole_list(self.poles)
            _tenths(poles)
            object.__setattr__(self, "poles", poles)

    def __call__(self, img: _Array, *, out: _Optional[_Array] = None, threads: int = 1) -> _Array:
        return hue(img, self.strength, poles=self.poles, out=out, threads=threads)

    def _args(self) -> _Args:
        poles = None if self.poles is None else tuple(self.poles)
        return (_HUE, self.strength, list(_tenths(poles)), 550, 100, 2, True)


@_dataclass(frozen=True)
class Bandpass:
    """``bandpass`` as a value: frozen, picklable, callable on arrays."""
    centre: int
    bandwidth: int
    order: int = 2
    linear: bool = True

    def __post_init__(self) -> None:
        _band(self.centre, self.bandwidth, self.order, 3)
        _flag("linear", self.linear)

    def __call__(self, img: _Array, *, out: _Optional[_Array] = None, threads: int = 1) -> _Array:
        return _run(_BANDPASS, img, out, _threads(threads), "bandpass", centre=self.centre,
                    bandwidth=self.bandwidth, order=self.order, linear=bool(self.linear))

    def _args(self) -> _Args:
        return (_BANDPASS, 0, [], self.centre, self.bandwidth, self.order, bool(self.linear))


Operation = _Union[Saturation, Hue, Bandpass]


def _operation_args(op: object) -> _Args:
    if not isinstance(op, (Saturation, Hue, Bandpass)):
        raise TypeError(f"op must be qova.Saturation, qova.Hue or qova.Bandpass, not {type(op).__name__}")
    return op._args()


def _encoding(quality: _Optional[int], lossless: object, strip: object,
              threads: int) -> _Tuple[_Optional[int], bool, bool, int]:
    q = None if quality is None else _whole("quality", quality, 1, 100)
    return q, _flag("lossless", lossless), _flag("strip", strip), _threads(threads)


def transform_file(src: _PathLike, dst: _PathLike, op: Operation, *, quality: _Optional[int] = None,
                   lossless: bool = False, strip: bool = False, threads: int = 1) -> _List[str]:
    """Does what the tool does to one file: ``dst``'s format from its name,
    metadata carried, the output put in place only when complete. Returns
    the warnings; raises QovaError with the tool's one-line message."""
    args = _operation_args(op)
    return _qova.transform_file(_os.fspath(src), _os.fspath(dst), *args, *_encoding(quality, lossless, strip, threads))


def transform_bytes(data: bytes, op: Operation, *, format: _Optional[str] = None, quality: _Optional[int] = None,
                    lossless: bool = False, strip: bool = False, threads: int = 1) -> bytes:
    """``transform_file`` on an encoded image in memory: the result in
    ``format`` (png, jpg, tif, webp, heic, avif; default the input's).
    Warnings are issued as QovaWarning."""
    args = _operation_args(op)
    encoding = _encoding(quality, lossless, strip, threads)
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError(f"transform_bytes takes bytes, not {type(data).__name__}")
    if format is not None and not isinstance(format, str):
        raise TypeError(f"format needs a name such as 'png', not {format!r}")
    q, lossless_, strip_, n = encoding
    result, found = _qova.transform_bytes(bytes(data), *args, format, q, lossless_, strip_, n)
    for w in found:
        _warnings.warn(w, QovaWarning, stacklevel=2)
    return result
