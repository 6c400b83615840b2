// Vision as the backend uses it: a text-recognition request performed by an
// image request handler over a Core Graphics image, and the recognised text
// observations with their bounding boxes and top candidates.
#pragma once

#include <CoreGraphics/CoreGraphics.h>
#include <Foundation/Foundation.h>
#include <MacCheckAttributes.h>

MC_ASSUME_NONNULL_BEGIN

typedef float VNConfidence;
typedef NSString* VNImageOption;

MC_MACOS(10.13)
@interface VNObservation : NSObject
@end

MC_MACOS(10.13)
@interface VNDetectedObjectObservation : VNObservation
// Normalised to the image (0 to 1), origin at the lower-left corner.
@property(readonly, nonatomic, assign) CGRect boundingBox;
@end

MC_MACOS(10.13)
@interface VNRectangleObservation : VNDetectedObjectObservation
@end

MC_MACOS(10.15)
@interface VNRecognizedText : NSObject
@property(readonly, nonatomic, copy) NSString* string;
@property(readonly, nonatomic, assign) VNConfidence confidence;
@end

MC_MACOS(10.15)
@interface VNRecognizedTextObservation : VNRectangleObservation
// At most maxCandidateCount candidates (no more than 10), best first; may be
// fewer, or none.
- (NSArray<VNRecognizedText*>*)topCandidates:(NSUInteger)maxCandidateCount;
@end

MC_MACOS(10.13)
@interface VNRequest : NSObject
@property(readonly, copy, nullable) NSArray<VNObservation*>* results;
@end

MC_MACOS(10.13)
@interface VNImageBasedRequest : VNRequest
@end

enum VNRequestTextRecognitionLevel : NSInteger {
    VNRequestTextRecognitionLevelAccurate MC_MACOS(10.15) = 0,
    VNRequestTextRecognitionLevelFast MC_MACOS(10.15) = 1,
};

MC_MACOS(10.15)
@interface VNRecognizeTextRequest : VNImageBasedRequest
@property(readwrite, nonatomic, assign) VNRequestTextRecognitionLevel recognitionLevel;
@property(readwrite, nonatomic, assign) BOOL usesLanguageCorrection;
@property(readonly, copy, nullable) NSArray<VNRecognizedTextObservation*>* results;
@end

MC_MACOS(10.13)
@interface VNImageRequestHandler : NSObject
- (instancetype)initWithCGImage:(CGImageRef)image options:(NSDictionary<VNImageOption, id>*)options;
// Performs the requests synchronously; NO with *error set when one fails.
- (BOOL)performRequests:(NSArray<VNRequest*>*)requests error:(NSError* _Nullable* _Nullable)error;
@end

MC_ASSUME_NONNULL_END
