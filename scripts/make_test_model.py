#!/usr/bin/python3
"""Writes tiny ONNX models for the tests.

    /usr/bin/python3 scripts/make_test_model.py OUT.onnx
    /usr/bin/python3 scripts/make_test_model.py KIND OUT.onnx

Without KIND, the model of the ONNX Runtime loading tests:
Inputs:  "mix"  float [1, 2, 4], "gain" float [1]
Outputs: "scaled"  = mix * gain
         "shifted" = mix + [[0, 1, 2, 3], [4, 5, 6, 7]]

The analysis models, with the real names and shapes:
  mel        "audio_pcm" [1, N] -> "mel_spectrogram" [1, T, 128]: the mean
             square of each 441-sample frame (50 frames a second at
             22,050 Hz) in every band
  mel-shape  the same input -> "mel_spectrogram" of shape [1, 10, 64]
  beat       "spectrogram" [1, T, 128] -> "beat", "beat_logits",
             "downbeat", "downbeat_logits" [1, T]: the logits are
             100 x band 0 - 1 (beats) and - 10 (downbeats)
  vocal      "fbank" [1, T, 80] -> "probs" [1, T, 3], all 0
  vocal-none the same input -> "scores" only
  key        "wave" [1, N] -> "logits" [1, 24], class 13 highest
  key-empty  the same input -> "logits" [1, 0]
The stem models, with the real names and shapes ("mix" [1, 2, 343980],
"spec" [1, 4, 2048, 336] -> "freq" [1, 4, 4, 2048, 336], "time"
[1, 4, 2, 343980]), sources weighted w = 0.1, 0.2, 0.3, 0.4:
  stems-time   time = w_k x mix, freq = 0
  stems-freq   freq = w_k x spec, time = 0
  stems-short  "freq" of [1, 1, 4, 2048, 336]: too few values
  stems-broken fails when run (a reshape that cannot be done)
Uses Debian's python3-onnx; nothing is downloaded.
"""
import sys

import onnx
from onnx import TensorProto, helper


def build():
    offsets = helper.make_tensor("offsets", TensorProto.FLOAT, [1, 2, 4], [float(i) for i in range(8)])
    graph = helper.make_graph(
        [
            helper.make_node("Mul", ["mix", "gain"], ["scaled"]),
            helper.make_node("Add", ["mix", "offsets"], ["shifted"]),
        ],
        "morvink-test",
        [
            helper.make_tensor_value_info("mix", TensorProto.FLOAT, [1, 2, 4]),
            helper.make_tensor_value_info("gain", TensorProto.FLOAT, [1]),
        ],
        [
            helper.make_tensor_value_info("scaled", TensorProto.FLOAT, [1, 2, 4]),
            helper.make_tensor_value_info("shifted", TensorProto.FLOAT, [1, 2, 4]),
        ],
        initializer=[offsets],
    )
    model = helper.make_model(graph, producer_name="morvink-tests", opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    return model


def finish(nodes, inputs, outputs, initializer=()):
    graph = helper.make_graph(nodes, "morvink-test", inputs, outputs, initializer=list(initializer))
    model = helper.make_model(graph, producer_name="morvink-tests", opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    return model


def floats(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, shape)


def const(name, dims, values):
    return helper.make_tensor(name, TensorProto.FLOAT, dims, values)


def ints(name, values):
    return helper.make_tensor(name, TensorProto.INT64, [len(values)], values)


def mel(bad_shape=False):
    if bad_shape:
        return finish([helper.make_node("Constant", [], ["mel_spectrogram"], value=const("v", [1, 10, 64], [0.0] * 640))],
                      [floats("audio_pcm", [1, "N"])], [floats("mel_spectrogram", [1, 10, 64])])
    nodes = [
        helper.make_node("Mul", ["audio_pcm", "audio_pcm"], ["sq"]),
        helper.make_node("Unsqueeze", ["sq", "axis1"], ["sq3"]),
        helper.make_node("Conv", ["sq3", "mean441"], ["frames"], strides=[441], kernel_shape=[441]),
        helper.make_node("Transpose", ["frames"], ["framesT"], perm=[0, 2, 1]),
        helper.make_node("Mul", ["framesT", "ones128"], ["mel_spectrogram"]),
    ]
    init = [ints("axis1", [1]), const("mean441", [1, 1, 441], [1.0 / 441] * 441), const("ones128", [1, 1, 128], [1.0] * 128)]
    return finish(nodes, [floats("audio_pcm", [1, "N"])], [floats("mel_spectrogram", [1, "T", 128])], init)


def beat():
    nodes = [
        helper.make_node("Gather", ["spectrogram", "band0"], ["e"], axis=2),
        helper.make_node("Mul", ["e", "hundred"], ["e100"]),
        helper.make_node("Sub", ["e100", "one"], ["beat_logits"]),
        helper.make_node("Sub", ["e100", "ten"], ["downbeat_logits"]),
        helper.make_node("Sigmoid", ["beat_logits"], ["beat"]),
        helper.make_node("Sigmoid", ["downbeat_logits"], ["downbeat"]),
    ]
    init = [helper.make_tensor("band0", TensorProto.INT64, [], [0]), const("hundred", [], [100.0]),
            const("one", [], [1.0]), const("ten", [], [10.0])]
    outs = [floats(n, [1, "T"]) for n in ("beat", "beat_logits", "downbeat", "downbeat_logits")]
    return finish(nodes, [floats("spectrogram", [1, "T", 128])], outs, init)


def vocal(name="probs"):
    nodes = [
        helper.make_node("Slice", ["fbank", "start", "end", "axis2"], ["three"]),
        helper.make_node("Mul", ["three", "zero"], [name]),
    ]
    init = [ints("start", [0]), ints("end", [3]), ints("axis2", [2]), const("zero", [], [0.0])]
    return finish(nodes, [floats("fbank", [1, "T", 80])], [floats(name, [1, "T", 3])], init)


def key(empty=False):
    width = 0 if empty else 24
    scores = [0.0] * width
    if not empty:
        scores[13] = 5.0
    nodes = [
        helper.make_node("ReduceSum", ["wave"], ["total"], keepdims=1),
        helper.make_node("Mul", ["total", "zero"], ["nothing"]),
        helper.make_node("Add", ["nothing", "scores"], ["logits"]),
    ]
    init = [const("zero", [], [0.0]), const("scores", [1, width], scores)]
    return finish(nodes, [floats("wave", [1, "N"])], [floats("logits", [1, width])], init)


STEM_WEIGHTS = [0.1, 0.2, 0.3, 0.4]


def stems(kind):
    time_w = STEM_WEIGHTS if kind in ("time", "short", "broken") else [0.0] * 4
    freq_w = STEM_WEIGHTS if kind == "freq" else [0.0] * (1 if kind == "short" else 4)
    sources = len(freq_w)
    mix = "mix11" if kind == "broken" else "mix"
    nodes = [
        helper.make_node("Unsqueeze", [mix, "axis1"], ["mix4"]),
        helper.make_node("Mul", ["mix4", "time_w"], ["time_raw"]),
        helper.make_node("Reshape", ["time_raw", "time_shape"], ["time"]),
        helper.make_node("Unsqueeze", ["spec", "axis1"], ["spec5"]),
        helper.make_node("Mul", ["spec5", "freq_w"], ["freq"]),
    ]
    init = [ints("axis1", [1]), const("time_w", [1, 4, 1, 1], time_w), const("freq_w", [1, sources, 1, 1, 1], freq_w),
            ints("time_shape", [1, 4, 2, 343980])]
    if kind == "broken":
        nodes.insert(0, helper.make_node("Reshape", ["mix", "eleven"], ["mix11"]))
        init.append(ints("eleven", [11, -1]))
    return finish(nodes, [floats("mix", [1, 2, 343980]), floats("spec", [1, 4, 2048, 336])],
                  [floats("freq", [1, sources, 4, 2048, 336]), floats("time", [1, 4, 2, 343980])], init)


KINDS = {
    "mel": mel,
    "mel-shape": lambda: mel(bad_shape=True),
    "beat": beat,
    "vocal": vocal,
    "vocal-none": lambda: vocal("scores"),
    "key": key,
    "key-empty": lambda: key(empty=True),
    "stems-time": lambda: stems("time"),
    "stems-freq": lambda: stems("freq"),
    "stems-short": lambda: stems("short"),
    "stems-broken": lambda: stems("broken"),
}


def main():
    if len(sys.argv) == 2:
        onnx.save(build(), sys.argv[1])
        return 0
    if len(sys.argv) == 3 and sys.argv[1] in KINDS:
        onnx.save(KINDS[sys.argv[1]](), sys.argv[2])
        return 0
    print("usage: make_test_model.py [" + "|".join(KINDS) + "] OUT.onnx", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
