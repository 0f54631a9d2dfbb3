"""Models, stellar data, runs and their results, over the compiled library (tavolin._core).

A number handed to a model (a keyword value, an IMF boundary or slope, an episode value) is
written as text and read by the program's own reader, so that a model given nu_sch=0.8 in
Python is the model of nu_sch=0.8 on the command line: a Python float goes through its shortest
decimal text (repr), an int through str, a str is read as it stands. Rounding a double to 32
bits directly could differ from reading its text in the last bit. Every value is one number,
read as the value of an override is, and refused with the program's message otherwise.
"""

import math
import numbers
import os
import threading
from collections.abc import Iterable, Mapping

import numpy as np

from . import _core, _keywords, _outputs
from ._keywords import MODEL_KEYS
from ._values import _history_pair, _numbers_or_none, _shown, number_text
from ._errors import Error, KeywordError


def model_keys():
    """The keys of a model file's MAIN section, in the program's order, as the program declares
    them: for each a dict of name, unit ("" for a pure number), type ("real"; "integer":
    truncated toward zero; "flag": on when the value rounded to the nearest integer is not 0;
    "word": one of its words, as mode's "infall", "sfr" and "gas"), required, default (None for
    a required key; a word key's is the index of its first word), allowed ("" for any finite
    value), text, detail, history (whether the key takes a history in place of a number) and
    words (those of a word key, else empty)."""
    return [dict(k) for k in _core.model_keys()]


# The values of the analytic star formation episode (the ANALY section), in their order.
EPISODE_KEYS = ("t_an_beg", "t_an_end", "f_an", "tau_an")
# Values derived from the keys: the composition and normalisation of the infall.
DERIVED_KEYS = ("X_inf", "Y_inf", "A_inf")
# The yield sets a model names (its YIELDS section): of the stars and of the type Ia supernovae.
# Given as keywords they are overrides of text, as yields=NAME on the command line.
YIELD_KEYS = ("yields", "snia_yields")
# The shapes of the type Ia delay-time distribution, each with the names of its parameters, as
# the ELEMENTS line of a model file and Result.snia give them; "table" has none, but its points
# (a file on the line, dtd=(times, values) of Model).
SNIA_SHAPES = dict(_core.snia_shapes())
_SWITCHES = tuple(k["name"] for k in _core.model_keys() if k["type"] in ("integer", "flag"))
# The keys whose value is a word (mode), with their words by index.
_WORDS = {k["name"]: tuple(k["words"]) for k in _core.model_keys() if k["type"] == "word"}

# The history of a run: name, meaning, unit, as the library declares its columns.
HISTORY = tuple(tuple(column) for column in _core.history_columns())
HISTORY_NAMES = tuple(name for name, _, _ in HISTORY)
# The history of a run that follows elements has these columns besides, after those of HISTORY:
# [X/H] of each element X, then the gas mass of each, then the two supernova rates.
ELEMENT_HISTORY = (
    ("{X}_H", "[X/H] of the gas against the solar composition (-inf while it holds no X)", "dex"),
    ("M_{X}", "gas mass of the element X", "mass unit"),
    ("SNII", "type II supernova rate", "1 / Gyr / mass unit"),
    ("SNIa", "type Ia supernova rate", "1 / Gyr / mass unit"),
)

# The columns derived from the others when asked for (history["O/Fe"]): name pattern, meaning,
# unit, as the library declares them; X and Y stand for elements followed, or H.
DERIVED_HISTORY = tuple(tuple(column) for column in _core.derived_columns())

_DATA_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
# The options of run() besides the overrides, for the message about a keyword it does not take.
_RUN_OPTIONS = ("threads", "data", "results", "console", "stop", "elements", "elements_file",
                "times", "every_grid_time")


# The keys that may be given as histories: a callable of the time in Gyr, or a pair of arrays
# (times, values), in place of a number.
HISTORY_KEYS = tuple(k["name"] for k in _core.model_keys() if k["history"])


def _is_history(value):
    if callable(value):
        return True
    if isinstance(value, (str, bytes, bytearray)) or not isinstance(value, Iterable):
        return False
    return not isinstance(value, numbers.Number) and not np.isscalar(value)


def _split_histories(params):
    """The keyword values given as histories (a callable, or a pair of arrays of times and
    values), apart from the numbers."""
    histories = {k: v for k, v in params.items() if k in HISTORY_KEYS and _is_history(v)}
    numbers_ = {k: v for k, v in params.items() if k not in histories}
    return numbers_, histories


def _given(histories):
    """The keys given as histories, in order, as the compiled module takes them: each with its
    callable or its pair (times, values). A model is defined with them, so that a required key
    may be given as a history alone."""
    return [(key, value if callable(value) else _history_pair(key, value))
            for key, value in (histories or {}).items()]


def _nearest(word, names):
    """The name nearest to word, as the program finds the key of "did you mean ...?" (None when
    none is close)."""
    return _core.nearest_name(word, list(names))


def _override_texts(params, function, options, histories=()):
    """The keyword overrides as "key=value" texts. Every keyword must be a model key or a yield
    set's: any other is refused before a value is looked at, naming it, the nearest name and what
    function takes (its options besides the overrides). The keys in `histories` are given apart,
    as histories."""
    for key in params:
        if key not in MODEL_KEYS and key not in YIELD_KEYS:
            near = _nearest(key, MODEL_KEYS + YIELD_KEYS + options)
            hint = f" (did you mean {near}?)" if near else ""
            takes = f"{', '.join(options)} and, as overrides, " if options else "as overrides "
            raise KeywordError(f"{function}() got the keyword {key!r}, which is not a model "
                               f"key{hint}; {function} takes {takes}the model keys "
                               f"{', '.join(MODEL_KEYS)} and the yield sets "
                               f"{' and '.join(YIELD_KEYS)}")
    return [f"{key}={_set_text(value, key) if key in YIELD_KEYS else _key_number(key, value)}"
            for key, value in params.items() if key not in histories]


def _key_number(key, value):
    """The text of the number handed in for a model key; a history for a key that takes none,
    or anything else that is not a number, is refused naming the key."""
    if _is_history(value) and key not in HISTORY_KEYS:
        shown = "<function>" if callable(value) else _shown(value)
        raise TypeError(f"{key} = {shown}: only {', '.join(HISTORY_KEYS)} take a history "
                        f"(a callable of the time or a pair (times, values)); {key} takes a "
                        "number")
    try:
        return number_text(value)
    except TypeError:
        raise TypeError(f"{key} = {_shown(value)}: give a number") from None


def _path(value, what):
    """A path handed in (a str, bytes or path-like object) as a str; ValueError for one that holds
    a NUL character, which no file name can hold (the system would read the name only up to it)."""
    path = os.fsdecode(os.fspath(value))
    if "\0" in path:
        raise ValueError(f"{what}: the path {path!r} holds a NUL character, which no file name can "
                         "hold")
    return path


def _no_nul_in_files(texts):
    """Override texts "key=value": ValueError for a history file (key=@path) or a yield folder
    whose path holds a NUL character."""
    for text in texts:
        key, _, value = text.partition("=")
        if "\0" in value and (value.startswith("@") or key in YIELD_KEYS):
            _path(value.lstrip("@"), f"override {key}")


def _set_text(value, key):
    """The text of a yield set handed in as the keyword key: a set's name or a folder, as a str
    or a path-like object."""
    if isinstance(value, os.PathLike):
        value = os.fsdecode(os.fspath(value))
    if isinstance(value, str) and "\0" in value:
        _path(value, key)
    if not isinstance(value, str):
        raise TypeError(f"{key} = {_shown(value)}: give the name of a yield set or the path of a "
                        f"folder (a str or path-like), not {type(value).__name__}")
    return value


def _value_text(value, name):
    """The text to write into a model file for a value handed in, and the 32-bit value the
    program reads from it. The value is one number, read by the program's reader as the value of
    an override is ("name=value" in its messages): a text that is anything else is refused, and
    is never written into the model's text as it stands."""
    try:
        text = number_text(value)
    except TypeError as e:
        raise TypeError(f"{name}: {e}") from None
    v = _core.read_number(name, text)
    # A text given is written as the shortest text of the value it was read as: that text reads
    # back to the same 32 bits.
    return (repr(v) if isinstance(value, str) else text), v


def _values(values, what, items="numbers"):
    """The items of a list given for the IMF or the episode (a str is not a list of them)."""
    if isinstance(values, (str, bytes, bytearray)) or not isinstance(values, Iterable):
        raise TypeError(f"{what}: give a list of {items}, not {_shown(values)}")
    return list(values)


def _imf_section(imf, boundaries, slopes):
    """The IMF section of a model file for imf=[(m_lo, m_hi, x), ...] or boundaries and slopes."""
    if imf is not None:
        if boundaries is not None or slopes is not None:
            raise TypeError("give the IMF either as imf=[(m_lo, m_hi, x), ...] or as boundaries "
                            "and slopes, not both")
        segments = [_values(s, f"imf segment {k + 1}", "three numbers (m_lo, m_hi, x)")
                    for k, s in enumerate(_values(imf, "imf", "segments (m_lo, m_hi, x)"))]
        if not segments or any(len(s) != 3 for s in segments):
            raise Error("imf: give one or more segments (m_lo, m_hi, x)")
        read = [[_value_text(v, f"imf segment {k + 1} {part}")
                 for v, part in zip(s, ("m_lo", "m_hi", "x"))] for k, s in enumerate(segments)]
        for k in range(1, len(segments)):
            if read[k][0][1] != read[k - 1][1][1]:
                raise Error(f"imf: segment {k + 1} starts at {segments[k][0]!r}, not where "
                            f"segment {k} ends ({segments[k - 1][1]!r}): the segments must meet")
        bounds = [read[0][0][0]] + [s[1][0] for s in read]
        xs = [s[2][0] for s in read]
    elif boundaries is None and slopes is None:
        return None
    elif boundaries is None or slopes is None:
        raise TypeError("the IMF needs both boundaries and slopes")
    else:
        boundaries = _values(boundaries, "IMF boundaries")
        slopes = _values(slopes, "IMF slopes")
        if len(boundaries) != len(slopes) + 1:
            raise Error(f"IMF: {len(slopes)} slopes need {len(slopes) + 1} boundaries, "
                        f"not {len(boundaries)}")
        bounds = [_value_text(v, f"IMF boundary {k + 1}")[0] for k, v in enumerate(boundaries)]
        xs = [_value_text(v, f"IMF slope {k + 1}")[0] for k, v in enumerate(slopes)]
    return f"IMF\nIMF\n{len(xs)}\n{' '.join(bounds)}\n{' '.join(xs)}\n"


def _episode_section(episode):
    """The ANALY section for episode=(t_an_beg, t_an_end, f_an, tau_an) or a mapping of them."""
    if episode is None:
        return None
    if isinstance(episode, Mapping):
        unknown = set(episode) - set(EPISODE_KEYS)
        if unknown or len(episode) != 4:
            raise Error(f"episode: give the four values {', '.join(EPISODE_KEYS)}")
        episode = [episode[k] for k in EPISODE_KEYS]
    episode = _values(episode, "episode")
    if len(episode) != 4:
        raise Error(f"episode: give the four values {', '.join(EPISODE_KEYS)}, not {len(episode)}")
    texts = [_value_text(v, f"episode {key}")[0] for v, key in zip(episode, EPISODE_KEYS)]
    return f"ANALY\nepisode\n{' '.join(texts)}\n"


def _encoded(text):
    """The bytes of a model's text: a str (as the module gives text back, undecodable bytes as
    surrogates), bytes or a bytearray; nothing else is text."""
    if isinstance(text, str):
        return text.encode("utf-8", "surrogateescape")
    if isinstance(text, (bytes, bytearray)):
        return bytes(text)
    raise TypeError(f"the text of a model file is a str, bytes or bytearray, not "
                    f"{type(text).__name__}")


class Model:
    """One model: the MAIN keys, the IMF and the analytic episode, the elements and the yield
    sets, checked as the program checks a model file. Immutable; replace() gives a changed copy.

        m = tavolin.Model.read("solar_disc.tvl")
        m = tavolin.Model(k_sch=1, nu_sch=0.5, infall=lambda t: 0.2 * math.exp(-t / 7),
                          eta=2.5, imf="salpeter", elements=["O", "Mg", "Fe"],
                          yields="K10+LC18R-v300", snia_yields="W7", dtd=("exponential", 1.5))
        m2 = m.replace(nu_sch=0.8, imf=[(0.1, 100, 1.35)])
        m.write("my_model.tvl")      # the program runs it: tavolin my_model

    Built from keywords, a model needs no file: every required MAIN key has the default of the
    solar-neighbourhood example (t_fin 13.7, k_sch 1.4, nu_sch 0.6, tau_inf 20, m_inf 1, t_inf
    t_fin, t_win 20 or after a longer run: no wind, i_sfr_m 1, i_sfr_t 0, m_up 8, int_flag 1,
    f_win 0); the optional keys keep the program's (no outflow, no gas at t = 0, the classic
    weighting of the deaths, or the exact one with a yield set). imf: "kroupa" (the default),
    "salpeter", "chabrier" (Chabrier 2003's lognormal below 1 Msun as power-law segments) or
    segments [(m_lo, m_hi, x), ...], or boundaries and slopes. episode: the ANALY values.
    elements: the symbols to follow (none by default), with their type Ia supernovae: n_ia
    events per Msun formed over 13.7 Gyr (1.3e-3), the shortest delay dtd_min (0.04 Gyr) and
    the delay-time distribution dtd, "powerlaw" (slope -1.12), "exponential" (tau 1.5 Gyr),
    (name, slope or tau), a table (times in Gyr, values), linear between its points and 0 outside
    them, or a callable of the delay in Gyr, sampled once on a table every 0.005 Gyr from 0 to
    13.7 Gyr and at dtd_min; a table is normalised as the shapes are (n_ia events per Msun over
    13.7 Gyr), and the text of a model with one names it as the file @<name>_dtd.dat on the
    type Ia line (N t_min table @FILE), which write() puts beside the model file (the program
    reads such a line, and dtd=@FILE on its command line). infall, nu_sch, eta, sfr and m_gas
    take histories (a callable of the time in Gyr, sampled on the run's grid, or a pair (times,
    values)), held as 32-bit values; an infall given, as a history or a constant rate
    (infall=0.5), replaces tau_inf, m_inf and t_inf, which are then refused. mode: "infall"
    (the default), "sfr" or "gas": with mode="sfr" the star formation rate sfr (a number or a
    history) is given and the gas is the Schmidt law inverted, with mode="gas" the gas mass
    m_gas is given and the star formation rate follows from the law; in both the infall is what
    the gas equation needs (the history's "infall" column), tau_inf, m_inf, t_inf, infall and
    m_gas0 are refused, and a run whose gas would need a negative infall raises tavolin.Error
    naming the time. model.text()
    is its model file, which the program runs as the same model, byte for byte; write() writes
    it with its histories beside it.

    The keywords yields and snia_yields name the yield sets of the stars and of the type Ia
    supernovae (a set's name or a folder, as a str or path-like), as the YIELDS section and the
    overrides yields=... and snia_yields=... do; whether a set exists is asked when a run starts.

    A model keeps the text it was read from: a copy, a pickle and replace() are made from that
    text, whatever has become of the file since. A bad value raises tavolin.Error with the
    program's message; a keyword that is not a model key raises tavolin.Error, a TypeError too.
    """

    __slots__ = ("_h", "_base", "_sections", "_histories", "_keywords")

    def __init__(self, *, imf="kroupa", boundaries=None, slopes=None, episode=None,
                 elements=None, dtd=None, dtd_min=None, n_ia=None, name="model.tvl", **params):
        keywords = dict(imf=imf, boundaries=boundaries, slopes=slopes, episode=episode,
                        elements=elements, dtd=dtd, dtd_min=dtd_min, n_ia=n_ia, **params)
        table = None
        if _keywords.is_dtd_table(dtd):
            # Sampled once: replace() and a pickle carry the table, not the callable.
            table = _keywords.dtd_table(
                dtd, _keywords.DTD_MIN if dtd_min is None else dtd_min)
            keywords["dtd"] = table
        text, histories = _keywords_text(keywords)
        handle = _core.Model.from_text(text.encode(), [], name, _given(histories))
        if table is not None:
            handle = handle.with_snia_table(*table)
        self._set(handle, text.encode(), {}, histories)
        # What the model was built from, for text() and replace().
        self._keywords = keywords

    def _set(self, handle, base, sections, histories=None):
        self._keywords = None
        self._h = handle
        # The text of the file, or of the model given in Python, without the sections given in
        # Python, which are read apart from it and stand before it in text() (see _joined).
        self._base = base
        self._sections = sections
        # The keys given in Python as histories (callables or arrays), in the order given.
        self._histories = dict(histories or {})

    @classmethod
    def _made(cls, handle, base, sections, histories=None):
        m = cls.__new__(cls)
        m._set(handle, base, sections, histories)
        return m

    @classmethod
    def read(cls, path, *overrides, **params):
        """The model file at path (as the program reads <model_name>.tvl), then the overrides:
        texts in the command line's form "key=value" and keyword values, in that order."""
        params, histories = _split_histories(params)
        more = _override_texts({**params, **histories}, "Model.read", (), histories)
        path = _path(path, "Model.read")
        _no_nul_in_files(list(overrides) + more)
        handle = _core.Model.read(path, list(overrides) + more, _given(histories))
        return cls._made(handle, handle.text, {}, histories)

    @classmethod
    def from_text(cls, text, *overrides, name="model.tvl", imf=None, boundaries=None,
                  slopes=None, episode=None, **params):
        """A model from the text of a model file (str, bytes or bytearray); name stands for the
        file in messages. imf (by name or as segments), boundaries and slopes, and episode stand
        for the IMF and ANALY sections, in place of the text's own."""
        params, histories = _split_histories(params)
        more = _override_texts({**params, **histories}, "Model.from_text",
                               ("name", "imf", "boundaries", "slopes", "episode"), histories)
        base = _encoded(text)
        _no_nul_in_files(list(overrides) + more)
        sections = {"imf": _imf_section(_keywords.imf_segments(imf), boundaries, slopes),
                    "analy": _episode_section(episode)}
        sections = {k: v for k, v in sections.items() if v is not None}
        handle = _core.Model.from_text(base, list(overrides) + more, name, _given(histories),
                                       _apart(sections))
        return cls._made(handle, base, sections, histories)

    def replace(self, *overrides, imf=None, boundaries=None, slopes=None, episode=None, **params):
        """A copy with further overrides ("key=value" texts, then keyword values) applied after
        this model's own, and with a new IMF or episode when given. A key of HISTORY_KEYS may be
        given a callable of the time in Gyr or a pair (times, values) of arrays in place of a
        number."""
        if self._keywords is not None and not overrides:
            return Model(name=self.file_name, **_replaced(
                self._keywords, dict(imf=imf, boundaries=boundaries, slopes=slopes,
                                     episode=episode), params))
        params, histories = _split_histories(params)
        more = list(overrides) + _override_texts(
            {**params, **histories}, "replace", ("imf", "boundaries", "slopes", "episode"),
            histories)
        _no_nul_in_files(more)
        # A number given for a key that had a history takes its place.
        def replaced(k):
            return k in params or any(o.split("=", 1)[0] == k for o in overrides)
        kept = {k: v for k, v in self._histories.items() if not replaced(k)}
        imf_text = _imf_section(_keywords.imf_segments(imf), boundaries, slopes)
        episode_text = _episode_section(episode)
        if imf_text is None and episode_text is None:
            handle = self._h.with_overrides(more, _given(histories))
            return Model._made(handle, self._base, self._sections, kept)
        kept.update(histories)
        # A history file keeps the table read from it, whatever has become of the file since.
        files = {k: self._h.history_table(k) for k in self.histories
                 if k not in kept and k not in histories and not replaced(k)}
        sections = dict(self._sections)
        if imf_text is not None:
            sections["imf"] = imf_text
        if episode_text is not None:
            sections["analy"] = episode_text
        # So does a delay-time table, unless a new one is given.
        table = () if any(o.split("=", 1)[0] == "dtd" for o in more) else self._h.snia_table
        handle = _core.Model.from_text(self._base, self.overrides + more, self.file_name,
                                       _given({**files, **kept}), _apart(sections),
                                       *_points(table))
        return Model._made(handle, self._base, sections, kept)

    @property
    def histories(self):
        """The keys given as histories (from Python, or as history files), in key order."""
        return tuple(self._h.histories)

    def value(self, key):
        """The value of a MAIN key, an episode value or a derived value (X_inf, Y_inf, A_inf),
        as the model holds it (32-bit values as floats; the switches as ints; mode as its word,
        "infall", "sfr" or "gas")."""
        v = self._h.value(key)
        if isinstance(v, float) and math.isnan(v):
            return None  # an optional key without a default (infall) that is not given
        if key in _WORDS:
            return _WORDS[key][int(v)]
        return int(v) if key in _SWITCHES else v

    __getitem__ = value

    @property
    def params(self):
        """Every MAIN key, episode value and derived value by name."""
        return {k: self.value(k) for k in MODEL_KEYS + EPISODE_KEYS + DERIVED_KEYS}

    @property
    def boundaries(self):
        """The IMF's segment boundaries (solar masses) as float32."""
        return self._h.boundaries

    @property
    def slopes(self):
        """The IMF's mass-weighted slopes x (IMF ~ m^-x) as float32."""
        return self._h.slopes

    @property
    def imf(self):
        """The IMF as segments (m_lo, m_hi, x)."""
        b, x = self.boundaries.tolist(), self.slopes.tolist()
        return [(b[k], b[k + 1], x[k]) for k in range(len(x))]

    @property
    def episode(self):
        """The analytic episode (t_an_beg, t_an_end, f_an, tau_an) as the model uses it."""
        return tuple(self.value(k) for k in EPISODE_KEYS)

    @property
    def imf_norm(self):
        """The integral of the unnormalised IMF, as the results file's header shows it."""
        return self._h.imf_norm

    @property
    def overrides(self):
        """The overrides applied, in order, as "key=value" texts."""
        return list(self._h.overrides)

    @property
    def file_name(self):
        """The model file's name as used in messages."""
        return self._h.file_name

    def text(self):
        """The model file's text. Of a model built from keywords, the text that the program
        runs as the same model, byte for byte, each key given as a history named as the file
        @<name>_<key>.dat that write() puts beside it. Of a model read from a file or a text, the
        text it was read from, as it was read (with the sections given in Python before it;
        undecodable bytes as surrogates); its overrides are model.overrides."""
        if self._keywords is None:
            return _joined(self._sections, self._base).decode("utf-8", "surrogateescape")
        return self._files(os.path.splitext(os.path.basename(self.file_name))[0])[0]

    def write(self, path):
        """Writes the model file (path, ending in .tvl) and, beside it, a file of each history
        of a model built from keywords, and of its delay-time distribution when that is a table
        (<name>_dtd.dat, which the type Ia line names): `tavolin <path without .tvl>` runs the
        model. Of a model read from a file or a text, the files its text names (@FILE
        histories, a type Ia line's table) are written beside it under those names, from what
        the model holds, whatever has become of the files it read; a file named by an absolute
        path is left where it is, and one outside the model's folder (../) is refused."""
        path = _path(path, "Model.write")
        stem = os.path.splitext(os.path.basename(path))[0]
        if self._keywords is not None:
            _keywords.write(path, *self._files(stem))
            return
        named = dict(self._h.files)
        if self.overrides or any(k not in named for k in self._histories):
            raise Error(f"write: {self.file_name} was read with overrides or histories, which "
                        "its text does not hold; run the program with them, or build the model "
                        "from keywords (tavolin.Model(...)) to write it whole")
        _keywords.write(path, self.text(), self._named_files(named))

    def _named_files(self, named):
        # The files the text names, relative to the model file, with what the model holds.
        files = {}
        tables = self._tables()
        for key, name in named.items():
            if os.path.isabs(name):
                continue
            if ".." in name.split("/"):
                raise Error(f"write: {self.file_name} names the file {name} ({key}) outside its "
                            "folder, which write() does not put beside the model file it "
                            "writes; name it beside the model file or by an absolute path")
            files[name] = (_keywords.dtd_file_text(self._h.snia_table) if key == "dtd"
                           else _keywords.history_file_text(key, tables[key]))
        return files

    def _files(self, stem):
        names = {key: f"{stem}_{key}.dat" for key in self._histories}
        table = self._h.snia_table
        if len(table[0]):
            names["dtd"] = _keywords.dtd_file_name(stem)
        text, _ = _keywords_text(self._keywords, names)
        files = {}
        if len(table[0]):
            files[names["dtd"]] = _keywords.dtd_file_text(table)
        if not self._histories:
            return text, files
        times = _keywords.grid_times(_keywords_text(self._keywords)[0], self.file_name,
                                     self._histories, StellarData.load()._h)
        files.update({names[key]: _keywords.history_file_text(
            key, _keywords.history_table(self._keywords[key], times)) for key in self._histories})
        return text, files

    @property
    def elements(self):
        """The symbols of the model's ELEMENTS section, the elements its runs follow unless told
        others (an empty tuple without the section)."""
        return tuple(self._h.elements)

    @property
    def yields(self):
        """The yield set of the stars the model names (its YIELDS section, or the keyword or
        override yields): a set's name or a folder as given; None for the classic tables."""
        return self._h.yields or None

    @property
    def snia_yields(self):
        """The yield set of the type Ia supernovae the model names (snia_yields); None for the
        classic table."""
        return self._h.snia_yields or None

    @property
    def echo(self):
        """The lines the program echoes while it reads the model ("Forcing ...", the infall's
        composition, the IMF)."""
        return self._h.echo

    def run(self, threads=1, **options):
        """tavolin.run(self, threads, **options)."""
        return run(self, threads, **options)

    def _tables(self, data=None):
        """Every history of the model as its table (times, values): a table or a history file as
        read, a function sampled at the times at which a run on data (default:
        StellarData.load()) samples it."""
        if data is None and any(callable(v) for v in self._histories.values()):
            data = StellarData.load()
        return {k: self._h.history_table(k, None if data is None else data._h)
                for k in self.histories}

    def _state(self, data=None):
        return (self._base, self._sections, self.overrides, self.file_name, self._tables(data),
                self._h.snia_table)

    def __reduce__(self):
        # The histories pickle as their tables, not as the files or functions they came from: a
        # function sampled on the grid of a run on the default stellar data, which an unpickled
        # model runs byte for byte as the model itself; a delay-time table as its points, not
        # as the file the type Ia line names. A model of keywords is built again from them,
        # with its histories as those tables.
        if self._keywords is not None:
            return (_model_of_keywords, (self.file_name, {**self._keywords, **self._tables()}))
        return (_model_again, self._state())

    # Immutable: a copy is the model itself.
    def __copy__(self):
        return self

    def __deepcopy__(self, memo):
        return self

    def __repr__(self):
        overrides = " ".join(self.overrides)
        return f"<tavolin.Model {self.file_name}{' ' + overrides if overrides else ''}>"


# The names the messages give the sections given in Python, which stand in place of the text's.
_SECTION_NAMES = {"imf": "imf", "analy": "episode"}


def _apart(sections):
    # Given apart from the text, so that the lines of the text keep their own numbers.
    return [(_SECTION_NAMES[k], sections[k].encode("utf-8")) for k in ("imf", "analy")
            if sections.get(k)]


def _joined(sections, base):
    # The text of a model file that holds the sections given in Python: each section is looked
    # for from the start of the file, so the first one found is the one given here.
    head = "".join(sections[k] for k in ("imf", "analy") if sections.get(k))
    return head.encode("utf-8") + base


def _result_again(handle, model, data, times=None):
    return Result(handle, _model_again(*model), data, times)


def _model_of_keywords(name, keywords):
    return Model(name=name, **keywords)


def _replaced(keywords, sections, params):
    """The keywords of a model built from them with those given to replace()."""
    out = dict(keywords)
    if sections["imf"] is not None or sections["boundaries"] is not None:
        out.update(imf=None, boundaries=None, slopes=None)
    out.update({k: v for k, v in sections.items() if v is not None})
    # An infall given (a history or a constant rate) takes the place of the exponential law's
    # keys, and one of those keys that of the infall.
    if params.get("infall") is not None:
        for key in _keywords.INFALL_LAW:
            out.pop(key, None)
    if any(key in params for key in _keywords.INFALL_LAW):
        out.pop("infall", None)
    out.update(params)
    return out


def _keywords_text(keywords, history_files=None):
    """The text of the model built from keywords (with @FILE for the keys of history_files,
    without the keys given as histories otherwise) and its histories as it holds them."""
    kw = dict(keywords)
    sections = {k: kw.pop(k) for k in ("imf", "boundaries", "slopes", "episode", "elements",
                                       "dtd", "dtd_min", "n_ia")}
    params, given = _split_histories(kw)
    _override_texts({**params, **given}, "Model",
                    ("imf", "boundaries", "slopes", "episode", "elements", "dtd", "dtd_min",
                     "n_ia", "name"), given)
    sets = {k: _set_text(params.pop(k), k) for k in YIELD_KEYS if k in params}
    imf = sections["imf"]
    if sections["boundaries"] is not None or sections["slopes"] is not None:
        imf = None
    imf_text = _imf_section(_keywords.imf_segments(imf) if imf is not None else None,
                            sections["boundaries"], sections["slopes"])
    elements = sections["elements"]
    snia = [sections[k] for k in ("dtd", "dtd_min", "n_ia")]
    history_files = dict(history_files or {})
    # A table stands in the text as the file of it that write() puts beside the model file; the
    # model is made with a shape in its place and given the table (Model.with_snia_table).
    table_file = history_files.pop("dtd", None)
    if elements is not None:
        elements = _element_symbols(elements)
        snia_line = _keywords.dtd_line(
            _keywords.N_IA if snia[2] is None else snia[2],
            "powerlaw" if snia[0] is None or _keywords.is_dtd_table(snia[0]) else snia[0],
            _keywords.DTD_MIN if snia[1] is None else snia[1], table_file)
    elif any(v is not None for v in snia):
        raise Error("dtd, dtd_min and n_ia are of the type Ia supernovae of the elements "
                    "followed: give elements=[...] too")
    else:
        snia_line = None
    lines = _keywords.main_keys(params, given)
    text = _keywords.model_text(lines, imf_text or "", _episode_section(sections["episode"]),
                                elements, snia_line, sets.get("yields"),
                                sets.get("snia_yields"), history_files or None)
    return text, {k: _keywords.in_32_bits(v, k) for k, v in given.items()}


def _points(table):
    # A delay-time table given apart from the text, as from_text takes it (none when empty).
    return (tuple(table),) if table and len(table[0]) else ()


def _model_again(base, sections, overrides, name, histories=None, snia_table=None):
    """A pickled model: read again from its text, with its overrides, histories and delay-time
    table, under its file's name."""
    handle = _core.Model.from_text(base, overrides, name, _given(histories), _apart(sections),
                                   *_points(snia_table))
    return Model._made(handle, base, sections, histories)


class StellarData:
    """The stellar lifetimes (lifetime.dat) and ejecta (r.dat), loaded and checked once and shared
    by any number of runs, in any number of threads."""

    __slots__ = ("_h", "_search")
    _default = None
    _default_lock = threading.Lock()

    def __init__(self, handle, search=None):
        self._h = handle
        # What loads the same tables again: the directories searched, made absolute when they
        # were loaded; None for the module's default.
        self._search = search

    @classmethod
    def load(cls, dir=None):
        """The tables in dir (a directory, or a list of them searched in order for each table);
        by default those installed with the module, loaded once per process. A pickle of the
        tables loads them again from the same directories."""
        if dir is None:
            with cls._default_lock:
                if cls._default is None:
                    cls._default = cls(_core.StellarData.load(default_directories()))
                return cls._default
        if isinstance(dir, (str, bytes, os.PathLike)):
            search = [_path(dir, "StellarData.load")]
        else:
            search = [_path(d, "StellarData.load") for d in dir]
        return cls(_core.StellarData.load(search), tuple(os.path.abspath(d) for d in search))

    def __reduce__(self):
        return (_data_again, (self._search,))

    @property
    def lifetime_file(self):
        return self._h.lifetime_file

    @property
    def ejecta_file(self):
        return self._h.ejecta_file

    @property
    def has_element_tables(self):
        """Whether the element tables were found beside the lifetimes and ejecta and passed their
        checks; a run that follows elements needs them."""
        return self._h.has_element_tables

    def turn_off_mass(self, age, z):
        """The initial mass (Msun) of the stars whose lifetime is age (Gyr) at metallicity z;
        tavolin.Error for an age that is negative or not a finite number, or a metallicity that
        is not a finite number."""
        return _core.turn_off_mass(self._h, _real(age, "age", "turn_off_mass"),
                                   _real(z, "z", "turn_off_mass"))

    def __repr__(self):
        return f"<tavolin.StellarData {self.lifetime_file} {self.ejecta_file}>"


def _data_again(search):
    return StellarData.load(search)


def default_directories():
    """Where StellarData.load() looks: the module's own data, then where the installed program
    looks."""
    return [_DATA_DIR] + list(_core.StellarData.installed_directories())


StopFlag = _core.StopFlag


def _element_symbols(elements):
    """The symbols of elements=...: None for the model's own, a list of symbols or one text of
    them separated by blanks ("O Mg Fe")."""
    if elements is None:
        return []
    if isinstance(elements, str):
        symbols = elements.split()
    elif isinstance(elements, bytes):
        raise TypeError("elements: give the symbols as str, not bytes")
    else:
        symbols = list(elements)
        for sym in symbols:
            if not isinstance(sym, str):
                raise TypeError(f"elements: {sym!r} is not an element symbol (a str such as 'Fe')")
    if not symbols:
        raise Error("elements: give one or more element symbols (such as ['O', 'Mg', 'Fe']), or "
                    "None for those of the model's ELEMENTS section")
    return symbols


def run(model, threads=1, *, data=None, results=None, console=None, stop=None, elements=None,
        elements_file=None, times=None, every_grid_time=True, **overrides):
    """Runs the model and returns its Result.

    threads: threads of the run itself (1: all on the calling thread; for many runs at once,
    run them in a ThreadPoolExecutor with threads=1 each). data: the StellarData (default:
    StellarData.load()). results: a path to write the results file to as the program does, record
    by record. console: an object with a write method that gets the progress records and
    warnings as the program prints them. stop: a StopFlag that stops the run at its next line of
    output. elements: the elements to follow as tracers of the gas, as symbols (["O", "Mg",
    "Fe"] or "O Mg Fe"); None follows those of the model's ELEMENTS section, if it has one. They
    change nothing of the gas, the results or the console; an element the tables do not have,
    or missing element tables, raise tavolin.Error. elements_file: a path to write the elements
    file (the program's <model>.el) to, record by record, when the run follows elements. times:
    times in Gyr (from 0 to t_fin) at which the results file and the elements file have their
    records, in increasing time, in place of those the output rule chooses (the program's
    times=...): a grid time's own record, or the grid index 0 and the values linear in time
    between the grid times around it, as result.at_times() gives them (its default times).
    They are written once the run has ended; the console keeps its progress records.
    every_grid_time: False computes the living stars and the supernova rate (history mstar, snr
    and the elements' SNII) only at the grid times of the records where they are integrals of
    their own over birth times split at their kinks (a yield set with i_death 0, or int_flag 0),
    as the program does, and leaves them NaN at the other grid times: the same values at the
    records in less time. With i_death 1 and int_flag 1 the ejecta give them at every grid time
    either way, and a model of the tabulated weighting without a yield set always has them
    everywhere. Further
    keywords are overrides, as with model.replace(**overrides), yields and snia_yields among
    them (the yield sets: tavolin.run(model, yields="K10+LC18R-v0", snia_yields="N100")); a
    keyword that is neither an option nor a model key raises tavolin.Error (a TypeError too)
    naming the nearest one.
    """
    overrides, histories = _split_histories(overrides)
    more = _override_texts({**overrides, **histories}, "run", _RUN_OPTIONS, histories)
    if not isinstance(model, Model):
        raise TypeError(f"run needs a tavolin.Model, not {type(model).__name__}")
    threads = _thread_count(threads)
    symbols = _element_symbols(elements)
    if more or histories:
        model = model.replace(*more, **histories)
    data = _stellar_data(data)
    if results is not None:
        results = _path(results, "run: results")
    if elements_file is not None:
        elements_file = _path(elements_file, "run: elements_file")
    if times is not None:
        times = _outputs.times_of(times, np.float32(model.value("t_fin")), "run")
    if not isinstance(every_grid_time, (bool, np.bool_)):
        raise TypeError(f"every_grid_time = {every_grid_time!r}: give True or False")
    handle = _core.run(model._h, data._h, threads, results, console, stop, symbols,
                       elements_file, [] if times is None else times.astype(np.float32),
                       bool(every_grid_time))
    return Result(handle, model, data, times)


def _thread_count(threads):
    """The threads of a run: a whole number (not a bool); the library refuses fewer than one."""
    if isinstance(threads, (bool, np.bool_)) or not isinstance(threads,
                                                               (numbers.Integral, np.integer)):
        raise TypeError(f"threads = {threads!r}: the number of threads of a run must be a whole "
                        "number, 1 or more")
    threads = int(threads)
    if threads < -2**31:
        raise Error(f"threads = {threads}: a run needs at least one thread")
    if threads > 2**31 - 1:
        raise Error(f"threads = {threads}: more threads than a run can have")
    return threads


class History(Mapping):
    """The state of the galaxy at every grid time: a mapping of names to float32 arrays, also
    readable as attributes (history.zeta). Element k is grid time k + 1. Of a run that followed
    elements, history["O/Fe"] is [O/Fe] (any two of its elements, or one and H; not a column of
    its own, computed when asked for: +-inf where the gas holds only one, NaN where neither)."""

    __slots__ = ("_columns",)

    def __init__(self, columns):
        self._columns = columns

    def __reduce__(self):
        return (History, (dict(self._columns),))

    def __getitem__(self, name):
        try:
            return self._columns[name]
        except KeyError:
            # A column derived from the others: a row of the library's DERIVED_HISTORY.
            derived = _core.derived_column(name, self._columns) if isinstance(name, str) else None
            if derived is None:
                raise
            return derived

    def __iter__(self):
        return iter(self._columns)

    def __len__(self):
        return len(self._columns)

    def __getattr__(self, name):
        # Called only for names that are not attributes: while a copy is made the columns are
        # not there yet, and _columns must not be looked for among them.
        if name.startswith("__") or name == "_columns":
            raise AttributeError(name)
        try:
            return self._columns[name]
        except KeyError:
            raise AttributeError(name) from None

    def __dir__(self):
        return list(self._columns) + ["size"]

    @property
    def size(self):
        """The number of grid times."""
        return len(self._columns["t"])

    def __repr__(self):
        return f"<tavolin.History of {self.size} grid times: {', '.join(self._columns)}>"


class Result:
    """A run's result: its history at every grid time, the grid times of its records, the values
    of the results file's header, its console and the work it did.

    A run that followed elements has in its history, besides the columns of HISTORY, for each
    element X the columns f"{X}_H" ([X/H]) and f"M_{X}" (its gas mass), and "SNII" and "SNIa"
    (the supernova rates per Gyr); see ELEMENT_HISTORY.

    A result pickles and copies whole, with its model and stellar data: results come back from
    the processes of a multiprocessing pool as they leave them."""

    __slots__ = ("_h", "model", "data", "history", "times")

    def __init__(self, handle, model, data, times=None):
        self._h = handle
        self.model = model
        self.data = data
        # The times asked for by run(times=...), as float64; None without them.
        self.times = times
        columns = {name: handle.column(name) for name in HISTORY_NAMES}
        symbols = handle.elements
        if symbols:
            columns.update((f"{x}_H", handle.element_x_h(x)) for x in symbols)
            columns.update((f"M_{x}", handle.element_mass(x)) for x in symbols)
            columns["SNII"] = handle.snii
            columns["SNIa"] = handle.snia
        self.history = History(columns)

    @property
    def records(self):
        """The grid times (from 1) of the records that the output rule chose, as int32: those of
        the results file, unless the run was given times."""
        return self._h.records

    @property
    def record_times(self):
        """The times (Gyr, float32, ascending) of the results file's records when the run was
        given times=...; empty when the output rule chose them."""
        return self._h.record_times

    def at_records(self):
        """The history at the results file's records (its rows, in Gyr and per Gyr): at the grid
        times the output rule chose, or at the times given to run (as at_times gives them)."""
        if len(self.record_times):
            return History(_outputs.at_times(dict(self.history), self.record_times))
        k = self.records.astype(np.intp) - 1
        return History({name: column[k] for name, column in self.history.items()})

    def at_times(self, times=None):
        """The history at the times (Gyr; default: those given to run as times=...), each from
        0 to the run's end and taken as a 32-bit number: at a grid time its values exactly, at
        any other time the values linear in time between the grid times around it (an infinite
        [X/H], of an element not yet in the gas, takes the later one; a time before the first
        grid time takes its values). The records of the results file of a run given times are
        these values."""
        if times is None:
            if self.times is None:
                raise Error("at_times: give the times, or run the model with times=[...]")
            times = self.times
        times = _outputs.times_of(times, self.history.t[-1], "at_times")
        return History(_outputs.at_times(dict(self.history), times))

    def mdf_table(self, bins=40, range=None, mass_range=None, t_now=None):
        """The distribution of the stars alive at the end of the run (or at t_now) in every
        [X/H] of the elements it followed and every [X/Y] of two of them ("O/H", ..., "O/Fe",
        ...), by number, in the same bins: a dict of float64 arrays, "lo" and "hi" (the bins'
        edges) and one of fractions per ratio (pandas.DataFrame(table) makes it a table). bins:
        a number of bins over range (lo, hi) in dex (default (-3, 1)) or their edges;
        mass_range = (m_lo, m_hi) keeps the stars born with masses in it (G dwarfs: (0.8, 1)).
        Stars born from gas whose ratio is not a finite number (gas that held none of X or Y
        yet, or no gas at all) have no place on its axis and are left out of its fractions, as
        are stars outside the bins: each ratio's fractions add up to 1 over the bins (NaN for
        one that no star alive lies in)."""
        return _outputs.mdf_table(self, bins, range, mass_range, t_now, _living_stars)

    @property
    def imf_norm(self):
        return self._h.imf_norm

    @property
    def m_up(self):
        return self._h.m_up

    @property
    def console(self):
        """The progress records and warnings of the run, as the program prints them."""
        return self._h.console

    @property
    def seconds(self):
        """The wall-clock time of the run inside the library."""
        return self._h.seconds

    @property
    def counters(self):
        """The work of the run: integrand points, quadratures, steps of the gas integrator."""
        return self._h.counters

    def text(self):
        """The results file's text."""
        return self._h.text()

    def write(self, path):
        """Writes the results file, byte for byte the program's."""
        self._h.write(_path(path, "Result.write"))

    @property
    def elements(self):
        """The symbols of the elements the run followed (an empty tuple when none)."""
        return tuple(self._h.elements)

    @property
    def snia(self):
        """The type Ia supernovae of a run that followed elements, as a dict: per_mass (events
        per solar mass formed, over t_hubble Gyr), t_min (the shortest delay, Gyr) and the
        parameters of the delay-time distribution's shape (snia_shape): slope of the power law
        (~ t^slope), tau of the exponential (its e-folding time, Gyr); None for a run that
        followed none."""
        return self._h.snia_delays if self._h.elements else None

    @property
    def snia_shape(self):
        """The shape of the type Ia delay-time distribution (a key of SNIA_SHAPES) of a run that
        followed elements; None for a run that followed none."""
        return self._h.snia_shape if self._h.elements else None

    @property
    def yields(self):
        """The name of the yield set of the stars the run used; None for the classic tables."""
        return self._h.yields or None

    @property
    def snia_yields(self):
        """The name of the yield set of the type Ia supernovae the run used; None for the classic
        ones."""
        return self._h.snia_yields or None

    def elements_text(self):
        """The elements file's text (the program's <model>.el); tavolin.Error for a run that
        followed no elements."""
        return self._h.elements_text()

    def write_elements(self, path):
        """Writes the elements file, byte for byte the program's <model>.el."""
        self._h.write_elements(_path(path, "Result.write_elements"))

    def to_pandas(self):
        """The history as a pandas DataFrame indexed by grid time (from 1)."""
        try:
            import pandas
        except ImportError:
            raise ImportError("to_pandas needs pandas (Debian: python3-pandas)") from None
        index = pandas.RangeIndex(1, self.history.size + 1, name="grid_time")
        return pandas.DataFrame(dict(self.history), index=index)

    def mdf(self, bins=20, z_sun=0.0134, mass_range=None, t_now=None, element=None):
        """The metallicity distribution of the stars alive at the end of the run (or at t_now):
        (fractions, edges) in log10(Z/z_sun), by number of stars; see tavolin.mdf. With element
        (a symbol the run followed, such as "Fe"), the distribution in [X/H] of the gas the
        stars were born from instead ([Fe/H]); stars born while the gas held none of it are
        left out."""
        h = self.history
        x_h = None
        if element is not None:
            if not isinstance(element, str):
                raise TypeError(f"mdf: element = {_shown(element)}: give the symbol of an "
                                "element the run followed (such as 'Fe'), or None")
            if element not in self.elements:
                followed = " ".join(self.elements) if self.elements else "no elements"
                raise Error(f"element {element}: not followed by the run (it followed "
                            f"{followed})")
            x_h = h[f"{element}_H"]
        return mdf(self.model, h.t, h.sfr, h.zeta, bins=bins, z_sun=z_sun,
                   mass_range=mass_range, t_now=t_now, data=self.data, x_h=x_h)

    def __reduce__(self):
        # The stored values with the model and the stellar data: an unpickled result gives the
        # same arrays, files and distributions. The model's histories go as their tables, a
        # function as sampled by the run on these stellar data.
        return (_result_again, (self._h, self.model._state(self.data), self.data, self.times))

    def __repr__(self):
        return (f"<tavolin.Result of {self.model.file_name}: {self.history.size} grid times, "
                f"{len(self.records)} records>")


def _real(value, name, function):
    """A number handed to function as the argument name, as a float; TypeError for anything
    else (a bool or a text too)."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(
            value, (numbers.Real, np.floating, np.integer)):
        raise TypeError(f"{function}: {name} = {value!r}: give a number")
    return float(value)


def _numbers(values, name, function, dtype):
    """A one-dimensional array of numbers handed to function as the argument name, as dtype;
    TypeError for texts, bools, objects and anything else that is not numbers."""
    try:
        raw = np.asarray(values)
    except (TypeError, ValueError):
        raw = None
    if raw is None or raw.dtype.kind not in "iuf":
        raise TypeError(f"{function}: {name}: give a one-dimensional array of numbers, not "
                        f"{_shown(values)}")
    if raw.ndim != 1:
        raise Error(f"{function}: {name}: give a one-dimensional array of numbers, not one of "
                    f"shape {raw.shape}")
    return raw.astype(dtype)


def _stellar_data(data, function=None):
    """data, or the stellar data of StellarData.load() for None."""
    if data is None:
        return StellarData.load()
    if not isinstance(data, StellarData):
        where = f"{function}: " if function else ""
        raise TypeError(f"{where}data: give a tavolin.StellarData, not {type(data).__name__}")
    return data


def _mass_range(mass_range, function):
    """mass_range as (m_lo, m_hi) in floats: (0, inf) for None."""
    if mass_range is None:
        return 0.0, math.inf
    if isinstance(mass_range, (str, bytes, bytearray)) or not isinstance(mass_range, Iterable):
        raise TypeError(f"{function}: mass_range = {_shown(mass_range)}: give (m_lo, m_hi) in "
                        "solar masses, or None for the whole IMF")
    values = list(mass_range)
    if len(values) != 2:
        raise Error(f"{function}: mass_range = {_shown(mass_range)}: give two masses (m_lo, "
                    "m_hi) in solar masses, or None for the whole IMF")
    return tuple(_real(m, f"mass_range[{k}]", function) for k, m in enumerate(values))


def _living_stars(function, model, t, sfr, zeta, t_now, mass_range, data):
    if not isinstance(model, Model):
        raise TypeError(f"{function}: model: give a tavolin.Model, not {type(model).__name__}")
    data = _stellar_data(data, function)
    t = _numbers(t, "t", function, np.float32)
    sfr = _numbers(sfr, "sfr", function, np.float32)
    zeta = _numbers(zeta, "zeta", function, np.float32)
    if t_now is None:
        t_now = float(t[-1]) if len(t) else 0.0
    else:
        t_now = _real(t_now, "t_now", function)
    m_lo, m_hi = _mass_range(mass_range, function)
    return _core.living_stars(model._h, data._h, t, sfr, zeta, t_now, m_lo, m_hi)


def living_stars(model, t, sfr, zeta, t_now=None, mass_range=None, data=None):
    """The stars alive at t_now by birth: element k is the number of stars (per solar mass of the
    model's mass unit) born around t[k] (the trapezoidal rule on the times) with initial masses
    in mass_range (default: the whole IMF) whose lifetime at zeta[k] exceeds their age.

    t (ascending, Gyr), sfr and zeta are one-dimensional arrays of finite numbers of one length;
    anything else raises tavolin.Error (or TypeError) naming the argument."""
    return _living_stars("living_stars", model, t, sfr, zeta, t_now, mass_range, data)


def mdf(model, t, sfr, zeta, bins=20, z_sun=0.0134, mass_range=None, t_now=None, data=None,
        x_h=None):
    """The metallicity distribution of the stars alive at t_now (default: the last time) of a
    star formation history: (fractions, edges), the fraction of those stars, by number, whose
    birth gas metallicity zeta lies in each bin of log10(zeta / z_sun). bins as for
    numpy.histogram (a count, or the edges); mass_range = (m_lo, m_hi) in solar masses limits it
    to the stars born with masses in that interval (G dwarfs: (0.8, 1.0)). The fractions add up
    to 1 over the bins (stars outside given edges are left out).

    x_h: the abundance of one element in the gas at each time, [X/H] (a history column such as
    "Fe_H", or a ratio such as history["O/Fe"]), to bin in place of log10(zeta / z_sun): the
    distribution in [Fe/H], say. zeta still sets the stars' lifetimes. Stars born while the value
    is not a finite number (-inf: gas that held none of the element yet, the first stars made of
    the infall before any star had returned it; NaN or +-inf for a ratio of two elements one of
    which the gas did not hold) have no place on the axis; they are left out of the bins and of
    the fractions, as stars born from metal-free gas are left out of the distribution in
    log10(zeta / z_sun).

    An argument that is not what it must be raises tavolin.Error (or TypeError) naming it."""
    bins = _bins(bins)
    if isinstance(mass_range, Iterable) and not isinstance(mass_range, (str, bytes, bytearray)):
        mass_range = tuple(mass_range)  # read twice: for the count and for the messages
    solar = _real(z_sun, "z_sun", "mdf")
    if x_h is None and not (solar > 0 and math.isfinite(solar)):
        raise Error(f"z_sun = {z_sun!r}: the solar metallicity must be positive")
    if x_h is not None:
        x_h = _numbers(x_h, "x_h", "mdf", np.float64)
    counts = _living_stars("mdf", model, t, sfr, zeta, t_now, mass_range, data)
    if x_h is None:
        zeta = np.asarray(zeta, dtype=np.float64)
        with np.errstate(divide="ignore", invalid="ignore"):
            log_z = np.log10(zeta / solar)
    else:
        log_z = x_h
        if log_z.shape != counts.shape:
            raise Error(f"mdf: x_h has {log_z.size} values for {counts.size} times")
    keep = (counts > 0) & np.isfinite(log_z)
    where = "" if mass_range is None else f" with masses from {mass_range[0]} to {mass_range[1]} Msun"
    if not keep.any():
        if x_h is not None and (counts > 0).any():
            raise Error(f"no stars{where} alive at the time asked for were born from gas that "
                        "held the element")
        raise Error(f"no stars{where} are alive at the time asked for")
    number, edges = np.histogram(log_z[keep], bins=bins, weights=counts[keep])
    total = number.sum()
    if not total > 0:
        raise Error(f"no stars{where} alive at the time asked for lie inside the bins")
    return number / total, edges


def _bins(bins):
    """bins of mdf: a number of bins (a whole number, 1 or more) or their edges (two or more
    finite numbers, ascending)."""
    allowed = "give the number of bins (a whole number, 1 or more) or their edges (two or more " \
              "finite numbers, ascending)"
    if isinstance(bins, (numbers.Integral, np.integer)) and not isinstance(bins, (bool, np.bool_)):
        if bins < 1:
            raise Error(f"mdf: bins = {bins!r}: {allowed}")
        return int(bins)
    edges = _numbers_or_none(bins)
    if edges is None:
        raise TypeError(f"mdf: bins = {_shown(bins)}: {allowed}")
    values = edges.astype(np.float64)
    if values.ndim != 1 or values.size < 2 or not np.all(np.isfinite(values)) or np.any(
            values[1:] < values[:-1]):
        raise Error(f"mdf: bins = {_shown(bins)}: {allowed}")
    return edges


def yield_sets(data=None):
    """The yield sets a run can choose, of the StellarData data (default: StellarData.load()): a
    list of dicts with the set's name, kind ("stars": massive and AGB stars; "snia": type Ia
    supernovae), title, folder ("" for classic), sources (one citation each) and fault (why a run
    that chooses it is refused; "" for a good set). "classic" (r.dat and the element tables)
    comes first, then the sets of stars and those of type Ia, each by name."""
    data = _stellar_data(data)
    return data._h.yield_sets()


def version():
    """The library's version."""
    return _core.version()
