#pragma once
// Derived sequences in the window's patient list: projections and reslices made from the
// current sequence, split parts and their rejoining, where each goes in the tree, the patient
// table and the thumbnail strip, and their deletion.

#include <cstdint>
#include <memory>

#include "dicom_model/dk_Message.h"
#include "windows/DOControllerPorts.h"

class zut_ImageBuffer;

class DODerivedSeries {
 public:
  // What the part needs of the window's controller.
  class Host : public DOShownSequence {
   public:
    // The sequence becomes the current one with its table row selected.
    virtual void ShowAsCurrent(dk_SequenceBase* sequence) = 0;
    // Its current file into the data view (null: nothing is done).
    virtual void ShowInDataView(dk_SequenceBase* sequence) = 0;
    // Sequences were added to or removed from the scope.
    virtual void SequencesChanged(dk_DicomBaseElem* scope) = 0;
    // The patient list's counts are to be taken again.
    virtual void CountsStale() = 0;
    // The sequence is about to be deleted: nothing the window keeps may point into it.
    virtual void SequenceLeaving(dk_SequenceBase* sequence) = 0;
  };
  // The controls the part updates: the controller's own pointers, followed as they change; any
  // may be null. The frame cache null: the application's.
  struct Links {
    DOTablePort* const& patientTable;
    DOIndexStripPort* const& indexStrip;
    zut_ImageBuffer* const& frameCache;
    DOWindowPort* const& window;
  };

  DODerivedSeries(Host& host, const Links& links) : host_(host), links_(links) {}

  // Calculate or delete a MIP/MinIP image of the current sequence; the frame range comes packed
  // in the payload (negative for MinIP).
  void OnProjection(int32_t code, const dk_Payload& payload);
  // Calculate or delete the MPR reslices of the current sequence; range and planes packed.
  void OnReformat(int32_t code, const dk_Payload& payload);
  // Split the current sequence into n parts (negative: alternating frames), or rejoin the parts
  // when n is 0.
  void OnSplit(int32_t n);
  // Takes a derived sequence out of the list, its row and strip item with it, and deletes it.
  void Delete(dk_SequenceBase* derived);

 private:
  void OnRejoin(dk_SequenceBase* part);
  // The derived sequence made current, its row selected, the strip built again with its item
  // selected, and the window refreshed.
  void ShowDerived(dk_SequenceBase* derived);
  // The strip built again over the scope of `shown`, whose item it selects.
  void StripRebuilt(dk_SequenceBase* shown);
  void AddRowAfter(dk_SequenceBase* after, dk_SequenceBase* made);
  void AddRowInTreeOrder(dk_SequenceBase* made);
  void ReleaseFramesOf(dk_SequenceBase* sequence);
  void WindowShowsCurrent();

  Host& host_;
  Links links_;
};

// A new derived sequence into the tree: for modalities whose slices form one sequence in a
// series of its own after the series of `after` (null: the source), else after `after` among the
// source's siblings. Answers it; null (and it is destroyed) when the source is not in a tree.
dk_SequenceBase* InsertDerivedSequence(dk_SequenceBase* source,
                                       std::unique_ptr<dk_SequenceBase> derived,
                                       dk_SequenceBase* after);
// Takes a derived sequence out of its parent (and a series made only for it out of its study),
// counts it off its source, and hands it back.
std::unique_ptr<dk_SequenceBase> RemoveDerivedSequence(dk_SequenceBase* derived);
