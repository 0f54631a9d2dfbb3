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


def results_alone(tmp, *names):
    """Golden results files copied where no elements file stands beside them."""
    paths = []
    for name in names:
        shutil.copy(os.path.join(GOLDEN, name), tmp)
        paths.append(os.path.join(tmp, name))
    return paths


def coloured_pixels(path):
    import matplotlib.image

    pixels = matplotlib.image.imread(path)
    rgb = pixels[:, :, :3]
    return pixels, ((rgb.max(axis=2) - rgb.min(axis=2)) > 0.3).sum()


def test_png_of_two_models_is_written_at_its_size_and_not_blank(tmp):
    out = os.path.join(tmp, "evolution.png")
    p = run_tool("plot", *results_alone(tmp, "solar_disc.sf", "elliptical_wind.sf"), "-o", out)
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
        # rates per Gyr, as the histories have them, from a file's rates per yr
        assert sfr.get_ylabel() == "star formation rate [model mass / Gyr]"
        assert snr.get_ylabel() == "supernova rate [1 / Gyr / model mass]"
        assert sfr.get_lines()[0].get_ydata()[-1] == pytest.approx(results[0].sfr[-1] * 1e9)
        assert snr.get_lines()[0].get_ydata()[-1] == pytest.approx(results[0].snr[-1] * 1e9)
        assert sfr.get_xlim()[0] == 0.0
        assert max(np.max(line.get_xdata()) for line in sfr.get_lines()) == pytest.approx(13.0)
    finally:
        matplotlib.pyplot.close(fig)


def test_a_figure_leaves_the_backend_and_pyplot_alone(tmp):
    # A notebook's inline backend must survive drawing a figure, and pyplot keep no figure of ours.
    import matplotlib
    import matplotlib.pyplot as plt

    before = matplotlib.get_backend()
    results = [tr.read_results(os.path.join(GOLDEN, "solar_disc.sf"))]
    fig = plot.make_figure(results, plot.labels_for(results), 0.0134)
    assert matplotlib.get_backend() == before
    assert plt.get_fignums() == []
    out = os.path.join(tmp, "fig.png")
    fig.savefig(out)
    with open(out, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"


def test_a_model_file_is_run_and_gets_the_metallicity_distribution_panel(tmp):
    shutil.copy(os.path.join(EXAMPLES, "solar_disc.tvl"), tmp)
    model = os.path.join(tmp, "solar_disc.tvl")
    out = os.path.join(tmp, "with_mdf.png")
    p = run_tool("plot", model, *results_alone(tmp, "elliptical_wind.sf"), "-o", out,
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
    (good,) = results_alone(tmp, "solar_disc.sf")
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


def elements_run(tmp, elements_line="O Mg Fe"):
    """The example that follows elements, copied with the ELEMENTS line given."""
    with open(os.path.join(EXAMPLES, "solar_disc_elements.tvl")) as f:
        text = f.read().replace("\nO Mg Fe\n", f"\n{elements_line}\n")
    return write(tmp, "disc_el.tvl", text)


def test_a_model_that_follows_elements_gets_its_panels_against_iron(tmp):
    model = elements_run(tmp)
    out = os.path.join(tmp, "elements.png")
    p = run_tool("plot", model, "-o", out, "--bins", "15")
    assert (p.returncode, p.stderr) == (0, "")
    pixels, coloured = coloured_pixels(out)
    assert pixels.shape[:2] == (1050, 1450)
    assert coloured > 3000

    curves = plot.run_model(model)
    plot.set_mdfs([curves], 0.0134, 15, None)
    fig = plot.make_figure([curves], ["disc_el"], 0.0134)
    import matplotlib.pyplot

    try:
        assert len(fig.axes) == 8
        o_fe, mg_fe, fe_mdf = fig.axes[5:]
        assert [ax.get_ylabel() for ax in (o_fe, mg_fe)] == ["[O/Fe]", "[Mg/Fe]"]
        assert fe_mdf.get_xlabel() == "[Fe/H] at birth"
        h = curves.result.history
        fe = h.Fe_H.astype(np.float64)
        lo, hi = o_fe.get_xlim()
        for ax, x in ((o_fe, "O_H"), (mg_fe, "Mg_H")):
            (track,) = [line for line in ax.get_lines() if len(line.get_xdata()) > 2]
            # every grid time whose gas holds iron, inside the panel's last 3.5 dex of [Fe/H]
            shown = np.isfinite(fe) & (fe >= lo)
            np.testing.assert_array_equal(track.get_xdata(), fe[shown])
            np.testing.assert_array_equal(track.get_ydata(), h[x][shown] - fe[shown])
            assert ax.get_xlim() == (lo, hi)
        assert hi == pytest.approx(fe.max() + 0.1)
        assert lo == pytest.approx(fe.max() - plot.Z_RANGE_DEX - 0.1)
        (stairs,) = fe_mdf.patches
        drawn, edges = stairs.get_data().values, stairs.get_data().edges
        assert len(drawn) == 15 and edges[-1] - edges[0] == pytest.approx(plot.Z_RANGE_DEX)
        fractions, _ = curves.result.mdf(bins=np.concatenate([[-20.0], edges]), element="Fe")
        np.testing.assert_allclose(drawn, fractions[1:], rtol=1e-12)
        assert 0 < fractions[0] < 1e-2
    finally:
        matplotlib.pyplot.close(fig)


def test_a_results_file_with_its_elements_file_beside_it(tmp, shipped_data):
    run = tavolin.run(tavolin.Model.read(elements_run(tmp)), data=shipped_data)
    sf, el = os.path.join(tmp, "disc.sf"), os.path.join(tmp, "disc.el")
    run.write(sf)
    run.write_elements(el)
    out = os.path.join(tmp, "from_files.png")
    p = run_tool("plot", sf, *results_alone(tmp, "solar_disc.sf"), "-o", out)
    assert (p.returncode, p.stderr) == (0, "")
    pixels, _ = coloured_pixels(out)
    assert pixels.shape[:2] == (1050, 1000)

    r = tr.read_results(sf)
    r.x_h = plot.elements_of(r)
    fig = plot.make_figure([r], ["disc"], 0.0134)
    import matplotlib.pyplot

    try:
        assert len(fig.axes) == 6  # no distribution without the model to count the stars
        (track,) = [line for line in fig.axes[4].get_lines() if len(line.get_xdata()) > 2]
        records = tr.read_elements(el)
        shown = np.isfinite(records.Fe_H) & (records.Fe_H >= fig.axes[4].get_xlim()[0])
        np.testing.assert_array_equal(track.get_xdata(), records.Fe_H[shown])
        np.testing.assert_array_equal(track.get_ydata(), records.O_H[shown] - records.Fe_H[shown])
    finally:
        matplotlib.pyplot.close(fig)

    # an elements file of another run beside it
    with open(el) as f:
        lines = f.readlines()
    write(tmp, "disc.el", "".join(lines[:-1]))
    p = run_tool("plot", sf, "-o", out)
    assert p.returncode == 1
    assert p.stderr == (f"tavolin-plot: {el}: its records are not those of {sf} ({len(lines) - 3} "
                        f"records for {len(lines) - 2}): not the elements of the same run\n")
    write(tmp, "disc.el", "".join(lines[:2]) + "   1  garbled\n")
    p = run_tool("plot", sf, "-o", out)
    assert p.returncode == 1
    assert p.stderr.startswith(f"tavolin-plot: {el}:3: column 2 (t, characters 5-18) is not a "
                               "number: 'garbled'"), p.stderr


def test_elements_without_iron_get_no_panels_and_a_note(tmp):
    model = elements_run(tmp, "O Mg")
    out = os.path.join(tmp, "no_iron.png")
    p = run_tool("plot", model, "-o", out)
    assert p.returncode == 0
    assert p.stderr == (f"tavolin-plot: {model}: follows O Mg but not Fe: no panels against "
                        "[Fe/H] for it\n")
    pixels, _ = coloured_pixels(out)
    assert pixels.shape[:2] == (700, 1450)
