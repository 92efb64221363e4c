"""What users run on top of a loaded definition: the command line, table files, plots and Dask."""
