#!/usr/bin/python3
"""Reference for the pixel-form tests: writes frames of the forms the 16-bit grey paths do not
hold (32- and 64-bit floats, one-bit frames packed across byte boundaries) and lists the values
pydicom reads from them and from its own dose grids, one frame a line:

  NAME FRAME v1 v2 ...

each value as float.hex() gives it, so that the test compares them bit for bit. Real values are
what a reader of the file computes: a dose grid's pixel_array x Dose Grid Scaling, a parametric
map's pixel_array x Real World Value Slope + Intercept (its raw floats without a mapping), a
segmentation's bits.

  pixel_forms_reference.py OUTDIR PYDICOM_TEST_FILES
"""
import os
import sys

import numpy
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.pixel_data_handlers.numpy_handler import pack_bits
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRBigEndian, ExplicitVRLittleEndian, generate_uid

out, pydicom_files = sys.argv[1], sys.argv[2]
rng = numpy.random.default_rng(93)


def base(sop_class, syntax=ExplicitVRLittleEndian):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop_class
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = syntax
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID, ds.SOPInstanceUID = sop_class, meta.MediaStorageSOPInstanceUID
    ds.PatientName, ds.PatientID = "PIXEL^FORMS", "PF93"
    ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.is_little_endian = syntax != ExplicitVRBigEndian
    ds.is_implicit_VR = False
    return ds


def mapping(slope, intercept, unit):
    item = Dataset()
    item.LUTLabel = "MAP"
    item.RealWorldValueFirstValueMapped = 0
    item.RealWorldValueLastValueMapped = 0
    item.RealWorldValueSlope = slope
    item.RealWorldValueIntercept = intercept
    code = Dataset()
    code.CodeValue, code.CodingSchemeDesignator, code.CodeMeaning = unit, "UCUM", unit
    item.MeasurementUnitsCodeSequence = Sequence([code])
    return item


def parametric_map(name, frames, rows, columns, dtype, syntax, slope=None, intercept=None):
    ds = base("1.2.840.10008.5.1.4.1.1.30", syntax)
    ds.Modality = "MR"
    ds.Rows, ds.Columns, ds.NumberOfFrames = rows, columns, frames
    ds.BitsAllocated = 32 if dtype == numpy.float32 else 64
    values = rng.normal(0, 3, (frames, rows, columns))
    values[0, 0, 0], values[0, 0, 1] = 1e-30, -2.5e7
    values = values.astype(dtype)
    order = ">" if syntax == ExplicitVRBigEndian else "<"
    data = values.astype(values.dtype.newbyteorder(order)).tobytes()
    if dtype == numpy.float32:
        ds.FloatPixelData = data
    else:
        ds.DoubleFloatPixelData = data
    real = pydicom.dcmread(save(ds, name)).pixel_array.astype(numpy.float64)
    if slope is not None:
        group = Dataset()
        group.RealWorldValueMappingSequence = Sequence([mapping(slope, intercept, "mm2/s")])
        ds.SharedFunctionalGroupsSequence = Sequence([group])
        read = pydicom.dcmread(save(ds, name))
        item = read.SharedFunctionalGroupsSequence[0].RealWorldValueMappingSequence[0]
        real = read.pixel_array.astype(numpy.float64) * float(item.RealWorldValueSlope)
        real = real + float(item.RealWorldValueIntercept)
    return real


def segmentation(name, frames, rows, columns):
    ds = base("1.2.840.10008.5.1.4.1.1.66.4")
    ds.Modality = "SEG"
    ds.Rows, ds.Columns, ds.NumberOfFrames = rows, columns, frames
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 1, 1, 0, 0
    bits = rng.integers(0, 2, (frames, rows, columns)).astype(numpy.uint8)
    bits[0] = 0
    bits[-1] = 1
    ds.PixelData = pack_bits(bits.ravel())
    return pydicom.dcmread(save(ds, name)).pixel_array.astype(numpy.float64)


def save(ds, name):
    path = os.path.join(out, name)
    ds.save_as(path, write_like_original=False)
    return path


def dose(path):
    ds = pydicom.dcmread(path)
    return ds.pixel_array * float(ds.DoseGridScaling)


expected = {
    "pm_float32.dcm": parametric_map("pm_float32.dcm", 3, 7, 5, numpy.float32,
                                     ExplicitVRLittleEndian, 2.5, -1.25),
    "pm_float64.dcm": parametric_map("pm_float64.dcm", 2, 4, 6, numpy.float64,
                                     ExplicitVRLittleEndian),
    "pm_float32_big.dcm": parametric_map("pm_float32_big.dcm", 2, 3, 3, numpy.float32,
                                         ExplicitVRBigEndian),
    "seg_1bit.dcm": segmentation("seg_1bit.dcm", 7, 5, 5),
}
for name in ("rtdose.dcm", "rtdose_1frame.dcm", "rtdose_expb.dcm", "rtdose_rle.dcm"):
    expected[name] = dose(os.path.join(pydicom_files, name))

with open(os.path.join(out, "expected.txt"), "w") as listing:
    for name, values in expected.items():
        if values.ndim == 2:
            values = values[numpy.newaxis]
        for frame, plane in enumerate(values):
            listing.write("%s %d %s\n" % (name, frame, " ".join(float(v).hex() for v in plane.ravel())))
