"""The Python module against grptool's extraction of the same archives: the
demo archive (GRP2BMP_DEMO_ARCHIVE) and small damaged ones built here."""

import os
import pathlib
import struct
import subprocess

import numpy
import pytest
from PIL import Image as PilImage

import grp2bmp

DEMO = pathlib.Path(os.environ["GRP2BMP_DEMO_ARCHIVE"])
GRPTOOL = os.environ["GRPTOOL_PROGRAM"]


@pytest.fixture(scope="module")
def extracted(tmp_path_factory):
    """grptool's BMP and PNG files of the demo archive, by file name."""
    folder = tmp_path_factory.mktemp("extract")
    subprocess.run([GRPTOOL, "extract", str(DEMO), "-o", str(folder / "bmp"), "-q"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run([GRPTOOL, "extract", str(DEMO), "--png", "-o", str(folder / "png"), "-q"],
                   check=True, stdout=subprocess.DEVNULL)
    return {kind: {p.stem: p.read_bytes() for p in (folder / kind).iterdir()}
            for kind in ("bmp", "png")}


def pil_pixels(bmp_bytes, tmp_path):
    """The pixels and palette of a BMP file as PIL reads it."""
    path = tmp_path / "picture.bmp"
    path.write_bytes(bmp_bytes)
    with PilImage.open(path) as picture:
        if picture.mode == "P":
            palette = numpy.array(picture.getpalette(), dtype=numpy.uint8).reshape(-1, 3)
            return numpy.array(picture), palette
        return numpy.array(picture.convert("RGB")), None


def test_demo_entries_tell_what_grptool_lists():
    with grp2bmp.open(DEMO) as archive:
        entries = list(archive)
        assert len(archive) == len(entries) == 8
        assert [e.file_name for e in entries] == [
            "TITLE", "SHAPES", "SKY", "STRIPES", "RINGS", "SUNSET", "PLASMA", "MOSAIC"]
        for entry in entries:
            assert entry.stored_name == entry.file_name.encode()
            assert entry.name == entry.file_name
            assert entry.damage is None and not entry.skipped
            assert entry.tiles >= 1 and entry.width > 0 and entry.height > 0
        assert [e.codec for e in entries] == ["stored"] * 3 + ["lz"] * 3 + ["dct", "lz"]
        assert entries[6].format == "24-bit"
        assert {e.format for e in entries} == {"4-bit", "8-bit", "15-bit", "24-bit"}
        assert archive["mosaic"].index == 7 and archive[-1].index == 7
        with pytest.raises(KeyError):
            archive["NONE"]
        with pytest.raises(IndexError):
            archive[8]


@pytest.mark.parametrize("threads", [1, 3])
def test_every_picture_is_grptools_bmp_and_png_file(extracted, threads, tmp_path):
    with grp2bmp.open(DEMO, threads=threads) as archive:
        pictures = list(archive.pictures())
    assert [p.name for p in pictures] == sorted(extracted["bmp"], key=[
        "TITLE", "SHAPES", "SKY", "STRIPES", "RINGS", "SUNSET", "PLASMA", "MOSAIC"].index)
    for picture in pictures:
        assert picture.to_bmp() == extracted["bmp"][picture.name]
        assert picture.to_png() == extracted["png"][picture.name]
        image = picture.image()
        pixels, palette = pil_pixels(extracted["bmp"][picture.name], tmp_path)
        assert numpy.array_equal(image, pixels)
        if palette is None:
            assert image.shape == (picture.height, picture.width, 3)
            assert image.palette is None
        else:
            assert image.shape == (picture.height, picture.width)
            assert image.palette.shape in ((16, 3), (256, 3))
            assert numpy.array_equal(image.palette, palette[:len(image.palette)])
        assert image.dtype == numpy.uint8 and image.index == picture.index


def test_one_entry_chosen_shows_what_the_entries_before_it_left(extracted):
    with grp2bmp.open(DEMO) as archive:
        # MOSAIC's tiles overlap and may leave pixels to the pictures before.
        for name in ("MOSAIC", "PLASMA", "TITLE"):
            entry = archive[name]
            assert entry.to_bmp() == extracted["bmp"][name]
            assert entry.to_png() == extracted["png"][name]
            walked = next(p for p in archive.pictures() if p.name == name)
            assert numpy.array_equal(entry.image(), walked.image())


def test_bytes_give_what_the_path_gives():
    data = DEMO.read_bytes()
    for source in (data, bytearray(data), memoryview(data)):
        with grp2bmp.open(source) as from_bytes, grp2bmp.open(str(DEMO)) as from_path:
            assert [p.to_bmp() for p in from_bytes.pictures()] == \
                [p.to_bmp() for p in from_path.pictures()]
    with grp2bmp.open(DEMO.parent) as folder:  # a folder stands for its GRAPH.GRP
        assert len(folder) == 8


def record(width, height, tiles, pixel_format=1, compression=0, tile_count=None):
    """An image record of stored tiles [(x, y, w, h, pixels)] after a grey palette."""
    tile_count = len(tiles) if tile_count is None else tile_count
    palette = b"".join(struct.pack("<H", i * 0x0421 & 0x7FFF) for i in range(256))
    table_end = 16 + 16 * len(tiles)
    data, table = b"", b""
    offset = table_end + len(palette)
    for x, y, w, h, pixels in tiles:
        table += struct.pack("<HHHH", w, h, x, y) + offset.to_bytes(3, "little") + bytes(5)
        data += pixels
        offset += len(pixels)
    header = struct.pack("<HHBBBB", width, height, tile_count, 0, 0, pixel_format)
    header += table_end.to_bytes(3, "little") + bytes(4) + bytes([compression])
    return header + table + palette + data


def archive_of(entries):
    """A directory of (name, record) entries, the records after it."""
    names = b"".join(name + b"\0" for name, _ in entries)
    size = 8 + 12 * len(entries) + len(names)
    table, offset, name_at = b"", size, 8 + 12 * len(entries)
    for name, rec in entries:
        table += struct.pack("<HH", name_at, 0) + len(rec).to_bytes(3, "little") + b"\0"
        table += struct.pack("<I", offset)
        name_at += len(name) + 1
        offset += len(rec)
    head = size.to_bytes(3, "little") + b"\0" + struct.pack("<HH", len(entries), 0)
    return head + table + names + b"".join(rec for _, rec in entries)


def test_a_damaged_archive_warns_and_goes_on():
    good = record(4, 2, [(0, 0, 4, 2, bytes(range(10, 18)))])
    refused = record(4, 2, [(0, 0, 4, 2, bytes(8))], tile_count=40)  # table past the end
    later = record(6, 2, [(0, 0, 2, 2, bytes([7] * 4))])  # shows GOOD's pixels beside it
    data = archive_of([(b"GOOD", good), (b"BAD", refused), (b"LATER", later)])
    with grp2bmp.open(data) as archive:
        assert archive["BAD"].damage is not None and archive["GOOD"].damage is None
        with pytest.warns(grp2bmp.DamageWarning, match="^BAD: "):
            pictures = list(archive.pictures())
        assert [p.name for p in pictures] == ["GOOD", "LATER"]
        with pytest.warns(grp2bmp.DamageWarning):
            assert archive["BAD"].image() is None
        later_image = archive["LATER"].image()
        assert later_image.shape == (2, 6)
        assert later_image[0].tolist() == [7, 7, 12, 13, 14, 15]
        assert numpy.array_equal(later_image, pictures[1].image())


def test_damage_where_the_runs_end_raises():
    with pytest.raises(grp2bmp.DirectoryError):
        grp2bmp.open(b"\x08\x00")
    with pytest.raises(grp2bmp.DirectoryError):
        grp2bmp.open(b"\xff\xff\x00\x00" + bytes(8))
    with pytest.raises(grp2bmp.OpenError) as raised:
        grp2bmp.open(DEMO.parent / "missing.grp")
    assert isinstance(raised.value, OSError) and "missing.grp" in str(raised.value)
    archive = grp2bmp.open(DEMO)
    archive.close()
    with pytest.raises(ValueError):
        len(archive)
    with pytest.raises(ValueError):
        grp2bmp.open(DEMO, threads=65)
