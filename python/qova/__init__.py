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

import dataclasses as _dataclasses
import inspect as _inspect
import math as _math
import os as _os
import warnings as _warnings
from dataclasses import dataclass as _dataclass
from typing import TYPE_CHECKING as _TYPE_CHECKING
from typing import Any as _Any
from typing import Callable as _Callable
from typing import Dict as _Dict
from typing import Iterable as _Iterable
from typing import List as _List
from typing import Mapping as _Mapping
from typing import Optional as _Optional
from typing import Sequence as _Sequence
from typing import Tuple as _Tuple
from typing import Union as _Union
from typing import cast as _cast
from typing import overload as _overload

import numpy as _np
import numpy.typing as _npt

from . import _qova
from ._qova import QovaError

__all__ = [
    "saturation", "hue", "bandpass", "hsi", "Saturation", "Hue", "Bandpass", "Chain", "Operation", "transform_file",
    "transform_bytes", "Image", "read", "write", "plot", "statistics", "Plot", "QovaError", "QovaWarning", "kernels",
]
__version__ = "1.0.0"
# The vector instruction set the colour kernels run on here, by Highway's
# name ("AVX3", "AVX2", "NEON", "SVE2" ...): every one gives the same bits.
kernels: str = _qova.kernels

_qova.load_table(_os.path.join(_os.path.dirname(__file__), "cie_table.txt"))

_Array = _npt.NDArray[_Any]  # uint8 or uint16 pixels; int32 planes from hsi()
_Pixels = _Union[_Array, "Image"]  # what the array functions take
_Kind = _qova.OperatorKind
# Each operation's parameters as the library describes them: name, range,
# default, description.
_PARAMETERS = {info.kind: {p.name: p for p in info.parameters} for info in _qova.operators()}

_PathLike = _Union[str, "_os.PathLike[str]"]


class QovaWarning(UserWarning):
    """Something was wrong with an input but did not stop it being done."""


def _whole(name: str, value: object, lo: int, hi: int) -> int:
    if isinstance(value, (bool, _np.bool_)) or not isinstance(value, (int, _np.integer)):
        raise TypeError(f"{name} needs a whole number between {lo} and {hi}, not {value!r}")
    if not lo <= int(value) <= hi:
        raise ValueError(f"{name} must be between {lo} and {hi}, not {value}")
    return int(value)


def _parameter(kind: "_qova.OperatorKind", name: str, value: object) -> int:
    """A whole-number parameter of an operation, checked against its range.
    The centre takes any whole number, so it is refused as the tool refuses
    it: in nanometres, with the locus's span."""
    p = _PARAMETERS[kind][name]
    if isinstance(value, (bool, _np.bool_)) or not isinstance(value, (int, _np.integer)):
        if name == "centre":
            first, last = _qova.LOCUS
            needs = f"a whole number of nanometres (the spectral locus spans {first}..{last})"
        else:
            needs = f"a whole number between {p.min} and {p.max}"
        raise TypeError(f"{name} needs {needs}, not {value!r}")
    return _qova.check_whole(kind, name, int(value))


def _flag(name: str, value: object) -> bool:
    if not isinstance(value, (bool, _np.bool_)):
        raise TypeError(f"{name} needs True or False, not {value!r}")
    return bool(value)


def _pole_list(poles: object) -> _Tuple[float, ...]:
    """The poles as given, in a tuple (a generator is read once, here); text
    is read as the tool reads --poles, degrees separated by commas or
    spaces."""
    if isinstance(poles, str):
        return tuple(t / 10 if t % 10 else t // 10 for t in _qova.poles_from_text(poles))
    if isinstance(poles, bytes) or not hasattr(poles, "__iter__"):
        raise TypeError(f"poles needs a sequence of degrees, e.g. [30, 210.5], or text such as '30,210.5', "
                        f"not {poles!r}")
    return tuple(_cast(_Iterable[float], poles))


def _tenths(poles: _Optional[_Tuple[float, ...]]) -> _Tuple[int, ...]:
    """Poles in degrees with at most one decimal, as tenths of a degree."""
    if poles is None:
        return ()
    tenths = []
    for p in poles:
        if isinstance(p, (bool, _np.bool_)) or not isinstance(p, (int, float, _np.integer, _np.floating)):
            raise TypeError(f"poles: {p!r} is not a number of degrees with at most one decimal")
        try:
            tenths.append(_qova.pole_tenths(float(p)))
        except ValueError as why:
            raise ValueError(f"poles: {p!r} {why}") from None
    if not tenths:
        raise ValueError("poles needs at least one pole in degrees, e.g. [30, 210.5]")
    return tuple(tenths)


def _threads(threads: object) -> int:
    n = _whole("threads", threads, 0, 1024)
    return n if n > 0 else (_os.cpu_count() or 1)


def _checked_input(img: object, name: str) -> _Array:
    if isinstance(img, Image):
        img = img.pixels
    if not isinstance(img, _np.ndarray):
        raise TypeError(f"qova.{name} takes a numpy array or a qova.Image, not {type(img).__name__}")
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
    # Channels first only where what follows them looks like rows and
    # columns: (3, 224, 224), not (4, 4, 5).
    if len(shape) in (3, 4) and shape[-3] in (1, 2, 3, 4) and shape[-2] > 4 and shape[-1] > 4:
        hint = f"; it looks channels-first: np.moveaxis(img, {len(shape) - 3}, -1) gives channels last"
    if len(shape) == 3 and shape[-1] > 4:
        hint += ("; or" if hint else ";") + " img[..., None] if it is a batch of grey images"
    if len(shape) not in (2, 3, 4):
        raise ValueError(f"qova.{name} takes (H, W), (H, W, C) or (N, H, W, C) arrays, not shape {shape}")
    if len(shape) >= 3 and not 1 <= shape[-1] <= 4:
        raise ValueError(f"qova.{name} takes 1 to 4 channels last (grey, grey+alpha, RGB, RGBA), "
                         f"not shape {shape}{hint}")


def _warn_about(op: "_qova.Operation", info: "_qova.OperatorInfo", stacklevel: int) -> None:
    """The tool's warning on an operation that does not do what was meant
    (a band filter's centre off the locus). When every pixel would be dimmed
    and the first two whole numbers look swapped, it says so."""
    warning = op.warning()
    if warning is None:
        return
    first, last = _qova.LOCUS
    required = [p.name for p in info.parameters if p.required]
    if warning.endswith("every pixel will be dimmed") and len(required) >= 2:
        a, b = required[:2]
        if first <= _cast(int, op.get(b)) <= last:
            cls = info.name.capitalize()
            warning += f" ({a} comes first, then {b}: {cls}({op.get(b)}, {op.get(a)})?)"
    _warnings.warn(warning, QovaWarning, stacklevel=stacklevel + 1)



def _run(op: "_Union[_qova.Operation, _List[_qova.Operation]]", img: _Pixels, out: _Optional[_Array], threads: int,
         name: str) -> _Array:
    img, target = _checked(img, out, name)
    _qova.apply(op if isinstance(op, list) else [op], img, target, threads)
    return target


def hsi(img: _Pixels) -> _Array:
    """The integer planes the operators see, int32 with 3 channels last:
    R + G + B, hue in tenths of a degree (0..3600), saturation (0..999)."""
    return _qova.hsi(_checked_input(img, "hsi"))


class _Step:
    """What the operation values share: ``a | b`` runs a, then b, in one pass."""

    def __or__(self, other: "_Union[Operation, Chain]") -> "Chain":
        return Chain((_cast("Operation", self), other))

    def _operation(self) -> "_qova.Operation":
        raise NotImplementedError


# The array functions (saturation, hue, bandpass) and their values
# (Saturation, Hue, Bandpass) are made from the library's description of
# each operation, as pyvips makes its calls: a parameter added there is
# taken here, checked, documented and typed (_operations.pyi, generated by
# python/generate_stubs.py) with no code of its own.
_P = _qova.ParameterType


def _checker(kind: "_qova.OperatorKind", p: "_qova.Parameter") -> "_Callable[[object], object]":
    """What takes a parameter's value as the core takes it: a whole number
    checked against its range, a flag, poles as tenths of a degree."""
    name = p.name
    if p.type == _P.WHOLE:
        lo, hi = p.min, p.max

        def whole(value: object) -> int:
            if isinstance(value, (bool, _np.bool_)) or not isinstance(value, (int, _np.integer)):
                return _parameter(kind, name, value)  # refused in the tool's words
            if not lo <= value <= hi:
                raise ValueError(f"{name} must be between {lo} and {hi}, not {value}")
            return int(value)
        return whole
    if p.type == _P.FLAG:
        return lambda value: _flag(name, value)
    return lambda value: list(_tenths(None if value is None else _pole_list(value)))


class _Described:
    """One operator's description, read once: what every call checks its
    values against."""

    def __init__(self, info: "_qova.OperatorInfo") -> None:
        self.info = info
        self.kind = info.kind
        self.parameters = tuple(info.parameters)
        self.checks = tuple((p.name, _checker(info.kind, p)) for p in self.parameters)

    def operation(self, values: "_Mapping[str, object]", stacklevel: _Optional[int]) -> "_qova.Operation":
        """The core's operation; its warning, if any, said `stacklevel` frames up."""
        op = _qova.Operation.make(self.kind, {name: check(values[name]) for name, check in self.checks})
        if stacklevel is not None:
            _warn_about(op, self.info, stacklevel + 1)
        return op


def _python_default(p: "_qova.Parameter") -> object:
    if p.type == _P.FLAG:
        return bool(p.default)
    return None if p.type == _P.POLES else p.default


def _keyword_only(p: "_qova.Parameter") -> bool:
    """Flags and poles are named where they are given: hue(img, 30, poles=...)."""
    return p.type != _P.WHOLE


def _doc(info: "_qova.OperatorInfo") -> str:
    lines = [f"{info.summary}: on a uint8 or uint16 array or an Image, giving a new array (or ``out``).", ""]
    for p in info.parameters:
        default = "" if p.required or p.type == _P.POLES else f" Default {_python_default(p)!r}."
        lines.append(f"``{p.name}``: {p.help}.{default}")
    return "\n".join(lines)


_ARRAY_PARAMETERS = [
    _inspect.Parameter("out", _inspect.Parameter.KEYWORD_ONLY, default=None, annotation=_Optional[_Array]),
    _inspect.Parameter("threads", _inspect.Parameter.KEYWORD_ONLY, default=1, annotation=int),
]


def _signature_of(info: "_qova.OperatorInfo") -> "_List[_inspect.Parameter]":
    found = []
    for p in info.parameters:
        kind = _inspect.Parameter.KEYWORD_ONLY if _keyword_only(p) else _inspect.Parameter.POSITIONAL_OR_KEYWORD
        default = _inspect.Parameter.empty if p.required else _python_default(p)
        annotation = {_P.WHOLE: int, _P.FLAG: bool}.get(p.type, _Optional[_Sequence[float]])
        found.append(_inspect.Parameter(p.name, kind, default=default, annotation=annotation))
    return found


def _make_function(info: "_qova.OperatorInfo") -> _Any:
    img = _inspect.Parameter("img", _inspect.Parameter.POSITIONAL_OR_KEYWORD, annotation=_Pixels)
    parameters = [img, *_signature_of(info), *_ARRAY_PARAMETERS]
    # Written out as Python, as dataclasses writes its methods, so that the
    # interpreter binds the arguments: a call costs what a hand-written one does.
    text = []
    keyword_only = False
    for p in parameters:
        if p.kind == p.KEYWORD_ONLY and not keyword_only:
            text.append("*")
            keyword_only = True
        text.append(p.name if p.default is p.empty else f"{p.name}=_defaults[{p.name!r}]")
    values = ", ".join(f"{p.name!r}: {p.name}" for p in parameters[1:-2])
    source = (f"def {info.name}({', '.join(text)}):\n"
              f"    return _run(_operation({{{values}}}, 2), img, out, _threads(threads), {info.name!r})\n")
    namespace: "_Dict[str, _Any]" = {"_run": _run, "_threads": _threads, "_operation": _Described(info).operation,
                                     "_defaults": {p.name: p.default for p in parameters}}
    exec(source, namespace)  # noqa: S102: text made above from parameter names alone
    function = namespace[info.name]
    function.__qualname__ = info.name
    function.__module__ = __name__
    function.__doc__ = _doc(info)
    function.__signature__ = _inspect.Signature(parameters, return_annotation=_Array)
    return function


def _make_class(info: "_qova.OperatorInfo") -> _Any:
    name = info.name.capitalize()
    poles = [p.name for p in info.parameters if p.type == _P.POLES]
    described = _Described(info)

    def post_init(self: _Any) -> None:
        # Poles are read once (a generator, text) and kept as a tuple of degrees.
        for field in poles:
            if getattr(self, field) is not None:
                object.__setattr__(self, field, _pole_list(getattr(self, field)))
        described.operation(self.__dict__, 3)

    # Poles act in any order (the operator sorts them): two values that act
    # alike are equal and hash alike.
    def key(self: _Any) -> "_Tuple[object, ...]":
        return tuple(tuple(sorted(v)) if f in poles and v is not None else v
                     for f, v in ((p.name, getattr(self, p.name)) for p in info.parameters))

    def eq(self: _Any, other: object) -> bool:
        if type(other) is not type(self):
            return NotImplemented
        return bool(key(self) == key(other))

    def call(self: _Any, img: _Pixels, *, out: _Optional[_Array] = None, threads: int = 1) -> _Array:
        return _run(self._operation(), img, out, _threads(threads), info.name)

    def operation(self: _Any) -> "_qova.Operation":
        return described.operation(self.__dict__, None)  # warned of when made

    fields: _List[_Any] = []
    for p in _signature_of(info):
        if p.default is _inspect.Parameter.empty:
            fields.append((p.name, p.annotation))
        else:
            fields.append((p.name, p.annotation, _dataclasses.field(default=p.default)))
    namespace = {"__post_init__": post_init, "__eq__": eq, "__hash__": lambda self: hash(key(self)),
                 "__call__": call, "_operation": operation}
    cls = _dataclasses.make_dataclass(name, fields, bases=(_Step,), namespace=namespace, frozen=True, eq=False)
    cls.__module__ = __name__
    cls.__doc__ = (f"``{info.name}`` as a value: frozen, picklable, callable on arrays." +
                   (" Poles are taken as for the function and kept as a tuple of degrees." if poles else ""))
    return cls


for _info in _qova.operators():
    globals()[_info.name] = _make_function(_info)
    globals()[_info.name.capitalize()] = _make_class(_info)

if _TYPE_CHECKING:
    from ._operations import Bandpass, Hue, Saturation, bandpass, hue, saturation


@_dataclass(frozen=True)
class Chain:
    """Operations run one after another in one pass: each band of pixels
    goes through every step in turn, a file is decoded and encoded once.
    Frozen, picklable, callable on arrays, taken by ``transform_file`` and
    ``transform_bytes``. ``Chain([Saturation(20), Hue(30)])``, or
    ``Saturation(20) | Hue(30)``; chains given as steps are flattened."""
    steps: _Sequence["_Union[Saturation, Hue, Bandpass, Chain]"]

    def __post_init__(self) -> None:
        if isinstance(self.steps, (str, bytes)) or not hasattr(self.steps, "__iter__"):
            raise TypeError(f"Chain takes a sequence of operations, not {self.steps!r}")
        flat: _List[_Union[Saturation, Hue, Bandpass]] = []
        for step in self.steps:
            if isinstance(step, Chain):
                flat.extend(_cast(_Sequence[_Union[Saturation, Hue, Bandpass]], step.steps))
            elif isinstance(step, (Saturation, Hue, Bandpass)):
                flat.append(step)
            else:
                raise TypeError(f"a Chain's steps are qova.Saturation, qova.Hue, qova.Bandpass or qova.Chain, "
                                f"not {type(step).__name__}")
        if not flat:
            raise ValueError("a Chain needs at least one operation")
        object.__setattr__(self, "steps", tuple(flat))

    def __or__(self, other: "_Union[Saturation, Hue, Bandpass, Chain]") -> "Chain":
        return Chain((self, other))

    def __call__(self, img: _Pixels, *, out: _Optional[_Array] = None, threads: int = 1) -> _Array:
        return _run(self._operations(), img, out, _threads(threads), "Chain")

    def _operations(self) -> "_List[_qova.Operation]":
        return [_cast(_Step, step)._operation() for step in self.steps]


Operation = _Union[Saturation, Hue, Bandpass, Chain]


def _operation_of(op: object) -> "_List[_qova.Operation]":
    if isinstance(op, Chain):
        return op._operations()
    if not isinstance(op, (Saturation, Hue, Bandpass)):
        raise TypeError(f"op must be qova.Saturation, qova.Hue, qova.Bandpass or qova.Chain, not {type(op).__name__}")
    return [op._operation()]


def _encoding(quality: _Optional[int], lossless: object, strip: object,
              threads: int) -> _Tuple[_Optional[int], bool, bool, int]:
    q = None if quality is None else _whole("quality", quality, 1, 100)
    return q, _flag("lossless", lossless), _flag("strip", strip), _threads(threads)


def transform_file(src: _PathLike, dst: _PathLike, op: Operation, *, quality: _Optional[int] = None,
                   lossless: bool = False, strip: bool = False, threads: int = 1) -> _List[str]:
    """Does what the tool does to one file: ``dst``'s format from its name,
    metadata carried, the output put in place only when complete. Returns
    the warnings; raises QovaError with the tool's one-line message."""
    return _qova.transform_file(_os.fspath(src), _os.fspath(dst), _operation_of(op),
                                *_encoding(quality, lossless, strip, threads))


def transform_bytes(data: bytes, op: Operation, *, format: _Optional[str] = None, quality: _Optional[int] = None,
                    lossless: bool = False, strip: bool = False, threads: int = 1) -> bytes:
    """``transform_file`` on an encoded image in memory: the result in
    ``format`` (png, jpg, tif, webp, heic, avif; default the input's).
    Warnings are issued as QovaWarning."""
    operation = _operation_of(op)
    encoding = _encoding(quality, lossless, strip, threads)
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError(f"transform_bytes takes bytes, not {type(data).__name__}")
    if format is not None and not isinstance(format, str):
        raise TypeError(f"format needs a name such as 'png', not {format!r}")
    q, lossless_, strip_, n = encoding
    result, found = _qova.transform_bytes(bytes(data), operation, format, q, lossless_, strip_, n)
    for w in found:
        _warnings.warn(w, QovaWarning, stacklevel=2)
    return result


class Image:
    """An image file's pixels and what the file said about them, as
    ``qova.read`` gives them. ``np.asarray(image)`` (or ``image.pixels``)
    is a uint8 or uint16 array in the file's depth, (H, W) for grey and
    (H, W, C) otherwise, alpha kept; every array function takes the image
    itself. ``qova.write`` carries its colour profile and metadata. In a
    notebook it shows itself."""

    __slots__ = ("pixels", "name", "_info")

    def __init__(self, pixels: _Array, info: "_qova.ImageInfo", name: _Optional[str] = None) -> None:
        self.pixels = pixels
        self.name = name  # the file it was read from; None for bytes
        self._info = info

    def __array__(self, dtype: _Any = None, copy: _Optional[bool] = None) -> _Array:
        if dtype is None or _np.dtype(dtype) == self.pixels.dtype:
            return self.pixels.copy() if copy else self.pixels
        return self.pixels.astype(dtype)

    def __getstate__(self) -> _Tuple[_Array, "_qova.ImageInfo", _Optional[str]]:
        return self.pixels, self._info, self.name

    def __setstate__(self, state: _Tuple[_Array, "_qova.ImageInfo", _Optional[str]]) -> None:
        self.pixels, self._info, self.name = state

    @property
    def shape(self) -> _Tuple[int, ...]:
        return _cast(_Tuple[int, ...], self.pixels.shape)

    @property
    def dtype(self) -> "_np.dtype[_Any]":
        return self.pixels.dtype

    @property
    def format(self) -> str:
        """What the file was: "PNG", "JPEG", "TIFF", "WebP", "HEIC" or "AVIF"."""
        return self._info.format

    @property
    def bit_depth(self) -> int:
        """8 or 16: the array's depth. A 10- or 12-bit HEIF or AVIF is held
        in 16 bits (``coded_bits`` says how it was coded)."""
        return self._info.bit_depth

    @property
    def coded_bits(self) -> int:
        return self._info.coded_bits

    @property
    def orientation(self) -> int:
        """The EXIF orientation the file gave (1 to 8; 1 when none)."""
        return self._info.orientation

    @property
    def turned(self) -> bool:
        """Whether the pixels were turned upright by that orientation (its
        metadata then says "normal", so that a written copy shows once)."""
        return self._info.turned

    @property
    def colour(self) -> str:
        """The colour description in a few words: the ICC profile's name,
        "sRGB", or "untagged (sRGB assumed)"."""
        return self._info.colour

    @property
    def icc_profile(self) -> _Optional[bytes]:
        return self._info.icc_profile

    @property
    def exif(self) -> _Optional[bytes]:
        """The EXIF block from its TIFF header on."""
        return self._info.exif

    @property
    def xmp(self) -> _Optional[str]:
        return self._info.xmp

    def __repr__(self) -> str:
        h, w = self.pixels.shape[:2]
        layout = {1: "grey", 2: "grey+alpha", 3: "RGB", 4: "RGBA"}[1 if self.pixels.ndim == 2 else self.pixels.shape[2]]
        return f"<qova.Image {w}x{h} {layout} {self.pixels.dtype} from {self.format}, {self.colour}>"

    def _repr_png_(self) -> bytes:
        data, _ = _qova.write(None, self.pixels, self._info, "png", None, False, False, 1)
        return _cast(bytes, data)


def read(source: "_Union[_PathLike, bytes]", *, orient: bool = True) -> Image:
    """Reads an image file (or encoded bytes) whole: any format the tool
    reads. ``orient=True`` turns the pixels upright by the file's EXIF
    orientation, as viewers show them; ``False`` keeps them as stored.
    Warnings are issued as QovaWarning; failures raise QovaError."""
    o = _flag("orient", orient)
    name = None
    if isinstance(source, (bytes, bytearray, memoryview)):
        pixels, info, found = _qova.read(None, bytes(source), o)
    elif isinstance(source, (str, _os.PathLike)):
        name = _os.fspath(source)
        pixels, info, found = _qova.read(name, None, o)
    else:
        raise TypeError(f"qova.read takes a path or bytes, not {type(source).__name__}")
    for w in found:
        _warnings.warn(w, QovaWarning, stacklevel=2)
    return Image(pixels, info, name)


def write(path: _PathLike, image: "_Union[Image, _Array]", *, like: _Optional[Image] = None,
          quality: _Optional[int] = None, lossless: bool = False, strip: bool = False, threads: int = 1) -> _List[str]:
    """Writes an image or array to ``path`` with the tool's encoders, the
    format from its name. The colour profile and metadata come from
    ``like``, else from ``image`` when it is a qova.Image; an array alone is
    written untagged (sRGB). The file is put in place only when complete.
    JPEG and WebP take 8 bits without alpha: 16 bits are rounded, alpha
    composited over white, as the tool does. Returns the warnings."""
    info = None
    if like is not None:
        if not isinstance(like, Image):
            raise TypeError(f"like must be a qova.Image, not {type(like).__name__}")
        info = like._info
    elif isinstance(image, Image):
        info = image._info
    pixels = _checked_input(image, "write")
    if pixels.ndim == 4:
        raise ValueError(f"qova.write writes one image, (H, W) or (H, W, C), not shape {pixels.shape}")
    if not isinstance(path, (str, _os.PathLike)):
        raise TypeError(f"qova.write takes a path, not {type(path).__name__}")
    _, found = _qova.write(_os.fspath(path), pixels, info, None, *_encoding(quality, lossless, strip, threads))
    return found


_Counted = _Union[_PathLike, Image, _Array]  # what plot and statistics count: files, images, arrays


def _counted(images: object, name: str) -> "_List[_qova.Counted]":
    if images is None:
        return []
    one = isinstance(images, (str, _os.PathLike, Image, _np.ndarray))
    found = []
    for image in ([images] if one else _cast(_Iterable[object], images)):
        if isinstance(image, (str, _os.PathLike)):
            found.append(_qova.Counted(_os.fspath(image), None, None, _os.fspath(image)))
        elif isinstance(image, Image):
            found.append(_qova.Counted(None, image.pixels, image._info, image.name or "the image"))
        else:
            found.append(_qova.Counted(None, _checked_input(image, name), None, "the array"))
    return found


@_overload
def statistics(op: "_Union[Saturation, Hue, Bandpass]", image: "_Union[_Counted, _Sequence[_Counted]]", *,
               threads: int = 1) -> "_Dict[str, _Any]": ...


@_overload
def statistics(op: Chain, image: "_Union[_Counted, _Sequence[_Counted]]", *,
               threads: int = 1) -> "_List[_Dict[str, _Any]]": ...


def statistics(op: Operation, image: "_Union[_Counted, _Sequence[_Counted]]", *,
               threads: int = 1) -> "_Union[_Dict[str, _Any], _List[_Dict[str, _Any]]]":
    """The numbers behind ``plot``: what ``op`` does to the pixels of
    ``image`` (a path, a qova.Image, an array, or a list of them, counted
    together), as numpy arrays. Saturation: ``saturation_before`` and
    ``_after`` (100 bins of 10 levels of 0..999) and ``clamped`` (pixels
    pushed past the top and held there). Hue: ``hue_before`` and ``_after``
    (pixels with some saturation, by whole degree) and ``grey``. Bandpass:
    ``wavelength`` (nm), the filter's ``weight`` there and the pixels by
    dominant wavelength (``wavelength_pixels``), the chromaticity
    ``density`` (cells of 1/200 over x 0..0.8, y 0..0.9, indexed [y, x]),
    ``black`` and ``off_map``. Each has ``pixels``. A Chain gives a list,
    one per step, each over the colours the steps before it left."""
    steps = _operation_of(op)
    found = _counted(image, "statistics")
    if not found:
        raise ValueError("statistics needs at least one image")
    counts, warned = _qova.statistics(steps, found, _threads(threads))
    for w in warned:
        _warnings.warn(w, QovaWarning, stacklevel=2)
    return counts if isinstance(op, Chain) else counts[0]


class Plot(bytes):
    """A picture's bytes (``format`` says which) that show themselves in a
    notebook: PNG and SVG inline; write them to a file as they are."""

    format: str

    def __new__(cls, data: bytes, format: str) -> "Plot":
        self = super().__new__(cls, data)
        self.format = format
        return self

    def _repr_png_(self) -> _Optional[bytes]:
        return bytes(self) if self.format == "png" else None

    def _repr_svg_(self) -> _Optional[str]:
        return bytes(self).decode("utf-8") if self.format == "svg" else None


def plot(op: Operation, images: "_Union[None, _Counted, _Sequence[_Counted]]" = None, *, format: str = "png",
         threads: int = 1) -> Plot:
    """The tool's picture of what ``op`` does to every colour and, with
    ``images`` (paths, qova.Images, arrays, or one of them), to theirs: PNG,
    SVG or PDF bytes. A Chain draws each step below the one before."""
    steps = _operation_of(op)
    if not isinstance(format, str) or format.lower() not in ("png", "svg", "pdf"):
        raise ValueError(f"format needs 'png', 'svg' or 'pdf', not {format!r}")
    data, warned = _qova.plot(steps, _counted(images, "plot"), format.lower(), _threads(threads))
    for w in warned:
        _warnings.warn(w, QovaWarning, stacklevel=2)
    return Plot(data, format.lower())
