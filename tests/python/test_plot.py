"""tavolin.plot (tavolin-plot): the figure of results files, and of model files run here with
the metallicity distribution of their living stars."""

import os
import shutil

import numpy as np
import pytest

import tavolin
from tavolin import plot
from tavolin import results as tr

from conftest import EXAMPLES, GOLDEN, run_tool


def write(tmp, name, text):
    path = os.path.join(tmp, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def coloured_pixels(path):
    import matplotlib.image

    pixels = matplotlib.image.imread(path)
    rgb = pixels[:, :, :3]
    return pixels, ((rgb.max(axis=2) - rgb.min(axis=2)) > 0.3).sum()


def test_png_of_two_models_is_written_at_its_size_and_not_blank(tmp):
    out = os.path.join(tmp, "evolution.png")
    p = run_tool("plot", os.path.join(GOLDEN, "solar_disc.sf"),
                 os.path.join(GOLDEN, "elliptical_wind.sf"), "-o", out)
    assert (p.returncode, p.stderr) == (0, "")
    pixels, coloured = coloured_pixels(out)
    assert pixels.shape[:2] == (700, 1000)
    assert len(np.unique(pixels.reshape(-1, pixels.shape[2]), axis=0)) > 200
    assert coloured > 2000  # curves in colour, not only text and frames in grey


def test_pdf_by_the_extension_and_the_zsun_option(tmp):
    out = os.path.join(tmp, "evolution.pdf")
    p = run_tool("plot", os.path.join(GOLDEN, "starburst.sf"), "-o", out, "--zsun", "0.02")
    assert (p.returncode, p.stderr) == (0, "")
    with open(out, "rb") as f:
        assert f.read(5) == b"%PDF-"


def test_panels_legend_and_the_blow_out_mark():
    results = [tr.read_results(os.path.join(GOLDEN, n)) for n in
               ("solar_disc.sf", "elliptical_wind.sf")]
    fig = plot.make_figure(results, plot.labels_for(results), 0.0134)
    import matplotlib.pyplot

    try:
        sfr, z, mass, snr = fig.axes
        assert [t.get_text() for t in sfr.get_legend().get_texts()] == ["solar_disc",
                                                                         "elliptical_wind"]
        assert "gas blown out" in [t.get_text() for t in mass.get_legend().get_texts()]
        wind = results[1]
        (k,) = wind.blowout()
        for ax in fig.axes:
            verticals = [line for line in ax.get_lines() if line.get_linestyle() == ":"]
            assert [line.get_xdata()[0] for line in verticals] == [wind.t_gyr[k]]
        # the metallicity panel shows log Z/Z_sun: solar_disc ends near solar metallicity
        final = z.get_lines()[0].get_ydata()[-1]
        assert final == pytest.approx(np.log10(results[0].zeta[-1] / 0.0134))
        assert sfr.get_xlim()[0] == 0.0
        assert max(np.max(line.get_xdata()) for line in sfr.get_lines()) == pytest.approx(13.0)
    finally:
        matplotlib.pyplot.close(fig)


def test_a_model_file_is_run_and_gets_the_metallicity_distribution_panel(tmp):
    shutil.copy(os.path.join(EXAMPLES, "solar_disc.tvl"), tmp)
    model = os.path.join(tmp, "solar_disc.tvl")
    out = os.path.join(tmp, "with_mdf.png")
    p = run_tool("plot", model, os.path.join(GOLDEN, "elliptical_wind.sf"), "-o", out,
                 "--mdf-mass", "0.8", "1.0", "--bins", "12")
    assert (p.returncode, p.stderr) == (0, "")
    pixels, coloured = coloured_pixels(out)
    assert pixels.shape[:2] == (700, 1450)
    assert coloured > 2000

    curves = plot.run_model(model)
    plot.set_mdfs([curves], 0.0134, 12, (0.8, 1.0))
    fig = plot.make_figure([curves], ["solar_disc"], 0.0134, mass_range=(0.8, 1.0))
    import matplotlib.pyplot

    try:
        assert len(fig.axes) == 5
        mdf_axis = fig.axes[4]
        (stairs,) = mdf_axis.patches
        drawn, edges = stairs.get_data().values, stairs.get_data().edges
        # 12 bins over the last 3.5 dex of the living stars' metallicities, as fractions of all
        # of them: the few older ones in a bin of their own left out of the panel
        assert len(drawn) == 12 and edges[-1] - edges[0] == pytest.approx(plot.Z_RANGE_DEX)
        r = tavolin.run(tavolin.Model.read(model))
        fractions, _ = r.mdf(bins=np.concatenate([[-20.0], edges]), mass_range=(0.8, 1.0))
        np.testing.assert_allclose(drawn, fractions[1:], rtol=1e-12)
        assert 0 < fractions[0] < 1e-3
        assert "0.8-1" in mdf_axis.get_ylabel()
        # every grid time of the run is drawn, not only the records
        sfr_line = fig.axes[0].get_lines()[0]
        assert len(sfr_line.get_xdata()) == len(curves)
        assert len(curves) > len(tr.read_results(os.path.join(GOLDEN, "solar_disc.sf")))
    finally:
        matplotlib.pyplot.close(fig)


def test_equal_model_names_are_told_apart_by_directory(tmp):
    for d in ("a", "b"):
        os.mkdir(os.path.join(tmp, d))
        shutil.copy(os.path.join(GOLDEN, "solar_disc.sf"), os.path.join(tmp, d, "solar_disc.sf"))
    results = [tr.read_results(os.path.join(tmp, d, "solar_disc.sf")) for d in ("a", "b")]
    assert plot.labels_for(results) == ["a/solar_disc", "b/solar_disc"]


def test_messages_and_exit_status(tmp):
    good = os.path.join(GOLDEN, "solar_disc.sf")
    with open(good) as f:
        text = f.read()
    garbled = write(tmp, "garbled.sf", text[:3000])
    header_only = write(tmp, "header.sf", "".join(text.splitlines(True)[:3]))
    bad_model = write(tmp, "bad.tvl", "MAIN\nt_fin     abc\n")
    missing = os.path.join(tmp, "missing.sf")
    png = os.path.join(tmp, "x.png")
    cases = [
        ([missing, "-o", png], f"tavolin-plot: cannot read {missing}: No such file or directory"),
        ([good, garbled, "-o", png],
         f"tavolin-plot: {garbled}:29: column 7 (mtot, characters 70-82) is not a number"),
        ([header_only, "-o", png], f"tavolin-plot: {header_only}: no records after the header"),
        ([good, "-o", os.path.join(tmp, "x.svg")],
         f"tavolin-plot: output {os.path.join(tmp, 'x.svg')}: the name must end in .png or .pdf"),
        ([good, "-o", os.path.join(tmp, "no", "x.png")],
         f"tavolin-plot: cannot write {os.path.join(tmp, 'no', 'x.png')}: No such file or "
         "directory"),
        ([bad_model, "-o", png], f"tavolin-plot: {bad_model} line 2: "),
        ([os.path.join(tmp, "none.tvl"), "-o", png],
         f"tavolin-plot: cannot open {os.path.join(tmp, 'none.tvl')}: No such file or directory"),
    ]
    for args, message in cases:
        p = run_tool("plot", *args)
        assert p.returncode == 1, message
        assert p.stderr.startswith(message), p.stderr
        assert p.stderr.count("\n") == 1, p.stderr
    assert not os.path.exists(png)
    p = run_tool("plot", good)
    assert p.returncode == 2 and "-o" in p.stderr
