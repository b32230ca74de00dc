ostrel_bench(load_folder SOURCES ${src} DEPS ostrel_dicom_model ostrel_components)
