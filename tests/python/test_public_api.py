"""The package's public names and the signatures callers rely on, as
recorded: a rebuild of how the functions are made must not change them."""

import inspect
import dataclasses

import qova

# name: its parameters ("*" before a keyword-only one), or None where it has
# no signature of its own.
RECORDED = {
    "Bandpass": "centre, bandwidth, order=2, linear=True",
    "Chain": "steps",
    "Hue": "strength, poles=None",
    "Image": "pixels, info, name=None",
    "Operation": None,
    "Plot": "data, format",
    "QovaError": None,
    "QovaWarning": None,
    "Saturation": "strength",
    "bandpass": "img, centre, bandwidth, order=2, *linear=True, *out=None, *threads=1",
    "hsi": "img",
    "hue": "img, strength, *poles=None, *out=None, *threads=1",
    "kernels": None,
    "plot": "op, images=None, *format='png', *threads=1",
    "read": "source, *orient=True",
    "saturation": "img, strength, *out=None, *threads=1",
    "statistics": "op, image, *threads=1",
    "transform_bytes": "data, op, *format=None, *quality=None, *lossless=False, *strip=False, *threads=1",
    "transform_file": "src, dst, op, *quality=None, *lossless=False, *strip=False, *threads=1",
    "write": "path, image, *like=None, *quality=None, *lossless=False, *strip=False, *threads=1",
}


def signature_text(obj: object) -> "str | None":
    if not callable(obj) or isinstance(obj, type) and issubclass(obj, BaseException):
        return None
    try:
        sig = inspect.signature(obj)
    except (TypeError, ValueError):
        return None
    parts = []
    for p in sig.parameters.values():
        if p.kind in (p.VAR_POSITIONAL, p.VAR_KEYWORD):
            return None  # a typing alias, not a callable of ours
        text = ("*" if p.kind == p.KEYWORD_ONLY else "") + p.name
        if p.default is not p.empty:
            text += "=" + repr(p.default)
        parts.append(text)
    return ", ".join(parts)


def test_the_public_names_are_the_recorded_ones():
    assert sorted(qova.__all__) == sorted(RECORDED)


def test_every_signature_is_the_recorded_one():
    found = {name: signature_text(getattr(qova, name)) for name in qova.__all__}
    assert found == RECORDED


def test_the_operation_values_are_frozen_dataclasses_with_their_docstrings():
    for cls in (qova.Saturation, qova.Hue, qova.Bandpass, qova.Chain):
        assert dataclasses.is_dataclass(cls) and cls.__dataclass_params__.frozen, cls
        assert cls.__doc__ and cls.__module__ == "qova", cls
    for fn in (qova.saturation, qova.hue, qova.bandpass):
        assert fn.__doc__ and fn.__module__ == "qova" and fn.__name__ in RECORDED, fn


def test_the_stub_of_the_made_functions_is_the_one_the_script_writes_now():
    import pathlib
    import runpy
    import sys

    python = pathlib.Path(__file__).resolve().parents[2] / "python"
    saved = list(sys.path)
    try:
        script = runpy.run_path(str(python / "generate_stubs.py"), run_name="generate_stubs")
    finally:
        sys.path[:] = saved
    assert (python / "qova" / "_operations.pyi").read_text(encoding="utf-8") == script["stub"](), \
        "rerun python/generate_stubs.py"


def test_the_made_functions_check_document_and_say_what_the_description_says():
    for info in qova._qova.operators():
        fn, cls = getattr(qova, info.name), getattr(qova, info.name.capitalize())
        parameters = inspect.signature(fn).parameters
        for p in info.parameters:
            assert f"``{p.name}``" in fn.__doc__ and p.help in fn.__doc__, (info.name, p.name)
            assert parameters[p.name].default is inspect.Parameter.empty if p.required else True
            assert p.name in {f.name for f in dataclasses.fields(cls)}
    # Out of range, as the library says it.
    import numpy as np
    img = np.zeros((2, 2, 3), np.uint8)
    for call, message in [
        (lambda: qova.bandpass(img, 550, 1), "bandwidth must be between 2 and 100000, not 1"),
        (lambda: qova.Saturation(101), "strength must be between -100 and 100, not 101"),
        (lambda: qova.hue(img, 10, poles="30,400"), "poles: '400' is not between 0 and 360 degrees"),
    ]:
        try:
            call()
        except ValueError as why:
            assert str(why) == message
        else:
            raise AssertionError(message)
