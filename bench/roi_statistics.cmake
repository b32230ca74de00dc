ostrel_bench(roi_statistics SOURCES ${src} DEPS ostrel_measure ostrel_resources DCMTK::dcmdata)
