// Exception texts of the container page engine, its API and its file
// streams. Texts ending in "= " or similar are followed by a number or name.
#ifndef CONTAINER_CONTAINER_MESSAGES_H_
#define CONTAINER_CONTAINER_MESSAGES_H_

namespace container::msg {

// Page file.
inline constexpr char kPageSizeTooSmall[] =
    "TPageFileManager.Create - page size should be >= ";
inline constexpr char kPageSizeTooSmallTail[] = "bytes .";
// A page size above the largest one an open accepts; followed by that size
// and kPageSizeTooSmallTail.
inline constexpr char kPageSizeTooLarge[] =
    "TPageFileManager.Create - page size should be <= ";
inline constexpr char kExtentCountTooSmall[] =
    "TPageFileManager.Create - extent page count should be >= 1 Page.";
inline constexpr char kFileNotFoundHead[] = "File '";
inline constexpr char kFileNotFoundTail[] = "' not found";
inline constexpr char kCorruptedHeaderHead[] = "File ";
inline constexpr char kCorruptedHeaderTail[] = " has corrupted header.";
// A new container whose first part file cannot be created (a missing
// folder, no permission).
inline constexpr char kCannotCreateTail[] = " cannot be created.";
// A container (or the file at its name) held by another open that does not
// share it; follows "File " and the name.
inline constexpr char kShareConflictTail[] = " is in use by another open.";
inline constexpr char kInvalidHeader[] =
    "TContainerFileSystem.LoadHeader - Invalid CFS file, header is corrupted.";
inline constexpr char kReadPageNilData[] =
    "TPageFileManager.ReadPage - pData is nil.";
inline constexpr char kUnknownEncryption[] =
    "TPageFileManager.EncodeBuffer - Unknown encryption type";

// Free-space maps.
inline constexpr char kPFSGeometry[] =
    "TFreeSpaceManager.Create - PFSPageCount * FPageSize < FExtentCount!";
inline constexpr char kGAMGeometry[] =
    "TFreeSpaceManager.Create - GAMPageCount * FPageSize < FExtentCount!";
// A page size and extent page count whose bitmap pages do not cover whole
// extents: head, page size, middle, extent page count, tail.
inline constexpr char kGeometryHead[] = "TFreeSpaceManager.Create - page size ";
inline constexpr char kGeometryMid[] = " with extents of ";
inline constexpr char kGeometryTail[] =
    " pages cannot be managed: free-space pages would not cover whole "
    "extents.";
inline constexpr char kLoadPFS[] =
    "TFreeSpaceManager.LoadPFS - can not load page, pageNo = ";
inline constexpr char kLoadGAM[] =
    "TFreeSpaceManager.LoadGAM - can not load page, pageNo = ";
inline constexpr char kLoadSGAM[] =
    "TFreeSpaceManager.LoadGAM - can not load SGAM page, pageNo = ";
inline constexpr char kNoExtents[] =
    "TFreeSpaceManager.GetPages - AddExtents does not append any extents.";
inline constexpr char kTooFewPages[] =
    "TFreeSpaceManager.GetPages - AddExtents appends too small pages.";
inline constexpr char kSavePFSCount[] =
    "TFreeSpaceManager.SavePFS - pages.ItemCount <> PFSPageMap.ItemCount!";
inline constexpr char kSavePFS[] =
    "TFreeSpaceManager.SavePFS - can not save page, pageNo = ";
inline constexpr char kSaveGAMCount[] =
    "TFreeSpaceManager.SaveGAM - pages.ItemCount <> GAMPageMap.ItemCount!";
inline constexpr char kSaveGAM[] =
    "TFreeSpaceManager.SaveGAM - can not save page, pageNo = ";
inline constexpr char kSaveSGAM[] =
    "TFreeSpaceManager.SaveGAM - can not save SGAM page, pageNo = ";

// Directory.
inline constexpr char kDirLoad[] =
    "TDIRManager.Load - can not load page, pageNo = ";
inline constexpr char kAddItemLoadLast[] =
    "TDIRManager.AddItem - can not load last page, pageNo = ";
inline constexpr char kAddItemSaveLast[] =
    "TDIRManager.AddItem - can not save last page, pageNo = ";
inline constexpr char kAddItemLoad[] =
    "TDIRManager.AddItem - can not load  page, pageNo = ";
inline constexpr char kAddItemSave[] =
    "TDIRManager.AddItem - can not save page, pageNo = ";
inline constexpr char kWriteItemLoad[] =
    "TDIRManager.WriteItem - can not load  page, pageNo = ";
inline constexpr char kWriteItemSave[] =
    "TDIRManager.WriteItem - can not save page, pageNo = ";
inline constexpr char kForceDirectories[] =
    "TDIRManager.ForceDirectories - ForceDirectories error!";
inline constexpr char kUpdateItemInvalid[] =
    "TDIRArray.UpdateItem - invalid itemNo = ";
inline constexpr char kOldNamePos[] =
    "TDIRArray.UpdateItem - old name position not found. Position = ";
inline constexpr char kOldParentPos[] =
    "TDIRArray.UpdateItem - old parentID position not found. Position = ";
inline constexpr char kItemCountPart[] = ", ItemCount = ";
inline constexpr char kFileNamePart[] = ", FileName = ";
inline constexpr char kParentIdPart[] = ", ParentID = ";
inline constexpr char kReadItemInvalid[] =
    "TDIRArray.ReadItem - invalid itemNo = ";
inline constexpr char kSetSizeHead[] =
    "TDIRArray.SetSize - newSize < itemCount error.  newSize = ";
inline constexpr char kSetSizeMid[] = " itemCount = ";

// Page maps.
inline constexpr char kGetMapsInvalid[] =
    "TUserFilePageMapManager.GetMaps - Invalid parameter "
    "FileRec.FirstMapPageNo";
inline constexpr char kGetMapsRead[] =
    "TUserFilePageMapManager.GetMaps - Error on reading map page.";
inline constexpr char kGetMapsChain[] =
    "TUserFilePageMapManager.GetMaps - Invalid page No in map chain.";
inline constexpr char kAppendPagesCount[] =
    "TUserFilePageMapManager.AppendPages - PageCount <= 0.";
inline constexpr char kDeleteNoMap[] =
    "TUserFilePageMapManager.DeletePagesFromEOF - File map not exists.";
inline constexpr char kGetMapsNoMapList[] =
    "TUserFilePageMapManager.GetMaps - Cannot find UFPM page map";
inline constexpr char kGetMapsNoDataList[] =
    "TUserFilePageMapManager.GetMaps - Cannot find user file page map";
inline constexpr char kGetMapsFirstMismatch[] =
    "TUserFilePageMapManager.GetMaps - UFPMMap.Items[0] <> FirstMapPageNo";

// Engine arrays.
inline constexpr char kSortingError[] =
    "CFSEngine - Sorting error in TIntegerArray";
inline constexpr char kSortedDeleteEmpty[] =
    "TSortedPtrArray.Delete - no elements in array!";
inline constexpr char kSortedDeleteMissing[] =
    "TSortedPtrArray.Delete - element not found, key = ";
inline constexpr char kSortedDeleteCount[] = ", itemCount = ";

// Container API.
inline constexpr char kInvalidPassword[] =
    "TContainerFileSystem.Create - invalid password specified, file name = ";
// A container whose file ends before a page in use: head, the page number,
// the file name part and the file name in double quotes.
inline constexpr char kCutShort[] =
    "TContainerFileSystem.Create - file is cut short, a page in use lies "
    "past its end, pageNo = ";
inline constexpr char kCutShortFileName[] = ", file name = ";
inline constexpr char kNoPagesFound[] =
    "TContainerFileSystem.FileRead - no pages were found by UFM.";
// No room for a page: a rebuild's copy that cannot take its next page, or a
// new encrypted container that cannot take its first directory page.
inline constexpr char kNotEnoughSpace[] = "Not enough space";

// A rebuild that finds no name for its copy: followed by the quoted name of
// the container's file.
inline constexpr char kNoCopyName[] =
    "TContainerFileSystem.RepairFile - no free name for the copy of ";

// File streams.
inline constexpr char kUserStreamNil[] =
    "TCFSUserFileStream.Create - Container file system = nil!";
inline constexpr char kUserStreamOpen[] =
    "TCFSUserFileStream.Create - unable to open file ";
// Follows kUserStreamOpen and the quoted name when the file has its own
// password and is open under another one.
inline constexpr char kUserStreamOtherPassword[] =
    ": the file is open under another password";
inline constexpr char kAdvancedNil[] =
    "TCFSAdvancedFileStream.Create - ContainerFileSystem = nil.";
inline constexpr char kAdvancedHeaderWrite[] =
    "TCFSAdvancedFileStream.Create - error writing to data stream. May be "
    "data stream in read only mode.";
inline constexpr char kDecompression[] =
    "TCFSAdvancedFileStream.LoadBlock - decompression error.";
inline constexpr char kDecompressionSize[] =
    "TCFSAdvancedFileStream.LoadBlock - decompression error, invalid size.";
inline constexpr char kDecompressionCrc[] =
    "TCFSAdvancedFileStream.LoadBlock - decompression crc error.";
inline constexpr char kCompression[] =
    "TCFSAdvancedFileStream.PrepareBufferForWriting - compression error in "
    "PrepareBuffer.";
inline constexpr char kExtendHead[] =
    "TCFSAdvancedFileStream.SetSize - error extending file. NewSize = ";
inline constexpr char kExtendMid[] = ", extSize = ";
inline constexpr char kStreamReadOnlyWrite[] =
    "TCFSFileStream.Write - file is in read only mode.";
inline constexpr char kStreamReadOnlySetSize[] =
    "TCFSFileStream.SetSize - file is in read only mode.";
// A stream used after a rebuild of its container dropped its handle (the
// number may belong to another file by then).
inline constexpr char kStreamHandleLost[] =
    "TCFSUserFileStream - file was closed by a rebuild of the container.";

}  // namespace container::msg

#endif  // CONTAINER_CONTAINER_MESSAGES_H_
