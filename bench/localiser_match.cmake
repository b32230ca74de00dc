ostrel_bench(localiser_match SOURCES ${src} DEPS ostrel_dicom_model ostrel_components)
