"""The native module's results for the Node tests: each job's pixels read
from a file, run through its chain by the Python package, written to
another.   native.py JOBS.json
Each job: {"src", "dst", "width", "height", "channels", "dtype", "steps"}."""
import json
import sys

import numpy as np
import qova

classes = {"saturation": qova.Saturation, "hue": qova.Hue, "bandpass": qova.Bandpass}
with open(sys.argv[1], encoding="utf-8") as jobs:
    for job in json.load(jobs):
        pixels = np.fromfile(job["src"], job["dtype"]).reshape(job["height"], job["width"], job["channels"])
        chain = qova.Chain([classes[s.pop("op")](**s) for s in job["steps"]])
        chain(pixels).tofile(job["dst"])
