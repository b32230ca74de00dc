ostrel_bench(pixel_transforms SOURCES ${src} DEPS ostrel_imaging)
