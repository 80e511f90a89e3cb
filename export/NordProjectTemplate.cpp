/*
 * Builds the text of a small project on the first request and returns the same string from then
 * on. A line writer keeps the nesting depth, and the block functions append to it in turn, so the
 * order of their calls is the order of blocks and fields in the result. Blocks refer to each other
 * through repeated literals: file id "1" joins the region to its audio file, and zone id "129"
 * joins common_zone, map_zone and instrument_zone. Nothing here compares these literals, so they
 * have to be changed together.
 */
#include "export/NordProjectTemplate.h"

#include <initializer_list>
#include <utility>

namespace quillmere
{
namespace
{
/** Writes project lines at the right depth so the layout cannot drift from
    what the editor itself writes. */
class ProjectLines
{
public:
    // Writes the opening line at the current depth and only then goes one level deeper. At depth
    // 1, "instrument {" gets two spaces and the fields after it get four.
    void open (const std::string& name) { line (name + " {"); ++depth; }
    // Steps back first, so that the brace lines up with its opening line. A close without an open
    // would make the depth negative, which the cast in line() turns into a huge count of spaces.
    void close() { --depth; line ("}"); }
    void field (const std::string& key, const std::string& value) { line (key + " = " + value); }

    void fields (std::initializer_list<std::pair<const char*, const char*>> list)
    {
        for (const auto& [key, value] : list)
            field (key, value);
    }

    // Both ends are included and each field gets the same value: prefix "m_macroSpinCtrlVal[",
    // range 0 to 7 and suffix "]" give eight fields, m_macroSpinCtrlVal[0] to
    // m_macroSpinCtrlVal[7].
    void numbered (const std::string& prefix, int first, int last, const std::string& suffix, const std::string& value)
    {
        for (int i = first; i <= last; ++i)
            field (prefix + std::to_string (i) + suffix, value);
    }

    std::string text;

private:
    void line (const std::string& content)
    {
        // The CRLF below is spelled out, not left to the platform, so the text must be written to
        // disk in binary mode to stay as it is.
        text.append ((size_t) depth * 2, ' ');
        text += content;
        text += "\r\n";
    }

    int depth = 0;
};

// Fixed stamps: the export time is never written, so equal exports give equal files.
constexpr const char* modifyDate = "1684152263";
// Fills both m_crc and m_crcProj of the instrument. It is not computed from the text, so editing
// the template does not change it.
constexpr const char* projectCrc = "2743615019";

// The low cut and bands 0 and 1, carried by the instrument and the map zone alike. The map zone
// writes its high cut and band 2 itself.
void equaliserFields (ProjectLines& p)
{
    p.fields ({ { "m_eqLowCutFreq", "50.000000" }, { "m_eqLowCutEnable", "0" },
                { "m_eqMidGain_0", "0.000000" }, { "m_eqMidGain_1", "0.000000" },
                { "m_eqMidFreq_0", "1000.000000" }, { "m_eqMidFreq_1", "4000.000000" },
                { "m_eqMidQ_0", "0.500000" }, { "m_eqMidQ_1", "0.500000" },
                { "m_eqMidEnable_0", "0" }, { "m_eqMidEnable_1", "0" } });
}

// The region's m_fileID must equal the m_id of the audio_file block, or parsing with validation
// fails. Look-ups then go from the region to this enclosing zone, and by its m_zoneId to the
// map_zone.
void commonZone (ProjectLines& p)
{
    p.open ("common_zone");
    p.fields ({ { "m_zoneId", "129" }, { "m_strokes.size", "1" }, { "m_modifyDate", modifyDate }, { "m_mapTopNote", "0" } });
    p.open ("common_stroke");
    p.fields ({ { "m_globalID", "1" }, { "m_fileID", "1" }, { "m_strokeType", "0" }, { "m_strength", "0" },
                { "m_shortLoopUsesPitch", "1" },
                { "m_begin", "0.000000" }, { "m_end", "88200.000000" }, { "m_start", "0.000000" },
                { "m_startSecondary", "0.000000" }, { "m_stop", "88200.000000" },
                { "m_loopEnabled", "0" }, { "m_shortLoopEnabled", "0" },
                { "m_loopLengthShort", "0.000000" }, { "m_loopXFadeShort", "10" },
                { "m_loopStart", "0.000000" }, { "m_loopLengthLong", "0.000000" },
                { "m_loopDecayEnabled", "0" }, { "m_loopDecay", "20.000000" }, { "m_loopDetune", "0" },
                { "m_loopXFadeLengthLong", "0.000000" }, { "m_loopXFModeLong", "0" },
                { "m_release", "0.000000" }, { "m_fadeInEnable", "0" }, { "m_fadeInLength", "9600.000000" },
                { "m_fadeOutLength", "9600.000000" }, { "m_fadeOutRef", "0" }, { "m_fadeOutMode", "0" },
                { "m_fadeOutEnable", "0" }, { "m_modifyDate", modifyDate } });
    p.close();
    p.close();
}

// Holds the keys of the zone. Gain and velocities sit in the map_stroke, which must stay nested
// directly in this block, because firstNordChildBlocks looks no deeper.
void mapZone (ProjectLines& p)
{
    p.open ("map_zone");
    p.fields ({ { "m_zoneId", "129" }, { "m_rootKey", "60" }, { "m_isEnabled", "1" },
                { "m_btmNote", "17" }, { "m_topNote", "108" },
                { "m_zoneMode", "0" }, { "m_zonePlayback", "0" }, { "m_isOneShot", "0" },
                { "m_ImagingEnable", "0" }, { "m_ImagingL", "1.000000" }, { "m_ImagingR2L", "0.000000" },
                { "m_ImagingL2R", "0.000000" }, { "m_ImagingR", "1.000000" } });
    equaliserFields (p);
    p.fields ({ { "m_eqHiCutFreq", "10000.000000" }, { "m_eqHiCutEnable", "0" },
                { "m_eqMidGain_2", "0.000000" }, { "m_eqMidFreq_2", "6000.000000" },
                { "m_eqMidQ_2", "0.500000" }, { "m_eqMidEnable_2", "0" } });
    p.numbered ("m_eqMidDynGainEn_", 0, 2, "", "0");
    p.numbered ("m_eqMidVarGainEn_", 0, 2, "", "0");
    p.numbered ("m_eqMidVarGainAtcTime_", 0, 2, "", "0.000000");
    p.numbered ("m_eqMidVarGainDcyTime_", 0, 2, "", "0.000000");
    p.fields ({ { "m_eqDynLPEnable", "0" }, { "m_eqDynLPHoldOff", "0.200000" },
                { "m_eqDynLPInitialFreqHi", "17000.000000" }, { "m_eqDynLPInitialFreqLo", "10000.000000" },
                { "m_eqDynLPFinalFreqHi", "5000.000000" }, { "m_eqDynLPFinalFreqLo", "3000.000000" },
                { "m_eqDynLPReleaseFreqHi", "8000.000000" }, { "m_eqDynLPReleaseFreqLo", "3000.000000" },
                { "m_eqDynLPFinalFreq2Hi", "3000.000000" }, { "m_eqDynLPFinalFreq2Lo", "2000.000000" },
                { "m_eqTrackingMultFactor", "1.000000" } });
    // These runs count from 1, unlike the bands above. The second has its number in the middle:
    // m_eqTrackingBand1Enable to m_eqTrackingBand10Enable.
    p.numbered ("m_eqTrackingGain", 1, 10, "", "0.000000");
    p.field ("m_eqTrackingEnable", "0");
    p.numbered ("m_eqTrackingBand", 1, 10, "Enable", "0");
    p.fields ({ { "m_strokes.size", "1" }, { "m_modifyDate", modifyDate } });

    p.open ("map_stroke");
    p.fields ({ { "m_globalID", "1" }, { "m_isEnabled", "1" }, { "m_gain", "1.000000" }, { "m_detune", "0" },
                { "m_relStrength", "1" }, { "m_relStrengthEdited", "0" },
                { "m_relStrengthTop", "16384" }, { "m_relStrengthTopEdited", "0" },
                { "m_velocityMin", "0" }, { "m_velocityMax", "127" },
                { "m_attackLen", "0.000000" }, { "m_modifyDate", modifyDate } });
    p.close();
    p.close();
}

// The literal m_notes.size has to agree with the note loop below: 17 to 108, both included, is 108
// - 17 + 1 = 92. The same range appears again as m_btmNote and m_topNote in mapZone.
void mapInfo (ProjectLines& p)
{
    p.open ("map_info");
    p.fields ({ { "m_id", "0" }, { "m_name", "Map" }, { "m_gain", "1.000000" }, { "m_detune", "0" },
                { "m_files.size", "1" }, { "m_notes.size", "92" }, { "m_zones.size", "1" },
                { "m_modifyDate", modifyDate } });
    p.numbered ("m_macroSpinCtrlVal[", 0, 7, "]", "1.000000");
    p.fields ({ { "m_normalize", "0" }, { "m_emphasisMode", "0" } });

    p.open ("map_audiofile");
    p.fields ({ { "m_id", "1" }, { "m_isEnabled", "1" }, { "m_modifyDate", modifyDate } });
    p.close();

    for (int note = 17; note <= 108; ++note)
    {
        p.open ("note_info");
        p.field ("m_no", std::to_string (note));
        p.fields ({ { "m_gain", "1.000000" }, { "m_detune", "0" }, { "m_modifyDate", modifyDate } });
        p.close();
    }

    mapZone (p);
    p.close();
}

void instrument (ProjectLines& p)
{
    p.open ("instrument");
    p.fields ({ { "m_id", "0" }, { "m_type", "0" }, { "m_name", "NordTemplate" },
                { "m_crc", projectCrc }, { "m_crcProj", projectCrc }, { "m_revision", "0" },
                { "m_zones.size", "1" }, { "m_maps.size", "1" }, { "m_modifyDate", modifyDate },
                { "m_loopDecayEnabled", "0" }, { "m_loopDecayHi", "20.000000" }, { "m_loopDecayLo", "20.000000" } });

    p.open ("default_params");
    p.fields ({ { "m_bufferSize", "0" }, { "m_buffer", "" } });
    p.close();

    p.open ("samplib_attrs");
    p.fields ({ { "m_decay", "5" }, { "m_release", "30" }, { "m_monoMode", "0" }, { "m_dynamics", "0" },
                { "m_velAmpl", "1" }, { "m_velTimbre", "1" }, { "m_octaveShift", "0" },
                { "m_atkVelocityAmount", "0" }, { "m_ne3SlowAttackMode", "0" }, { "m_fltSlope", "0" },
                { "m_phaseVar", "0" }, { "m_rndStart", "0" }, { "m_fltKBT", "1" }, { "m_voiceMode", "0" } });
    p.close();

    p.fields ({ { "m_categoryCategory", "15" }, { "m_categorySubCategory", "0" }, { "m_categoryTimbre", "0" },
                { "m_categoryEnvelope", "0" }, { "m_categoryMotion", "1" },
                { "m_categoryProduction", "Production" }, { "m_categoryOrigin", "Origin" },
                { "m_categoryDynamicsEnable", "0" } });
    equaliserFields (p);

    p.open ("instrument_zone");
    p.fields ({ { "m_zoneId", "129" }, { "m_strokes.size", "1" }, { "m_modifyDate", modifyDate } });
    p.open ("instrument_stroke");
    p.fields ({ { "m_globalID", "1" }, { "m_modifyDate", modifyDate } });
    p.close();
    p.close();

    mapInfo (p);
    p.close();
}

// The root block comes first and carries version 54 because validation demands both. It stays open
// until the other blocks are written, which is what nests them inside it.
std::string buildTemplate()
{
    ProjectLines p;
    p.open ("SMACEditorProject");
    p.fields ({ { "m_fileFormatVersion", "54" }, { "m_createdByProdName", "Nord Sample Editor" },
                { "m_createdByProdVer", "v4.36_b1616" } });

    p.open ("document");
    p.fields ({ { "m_zones.size", "1" }, { "m_instruments.size", "1" }, { "m_audioFiles.size", "1" },
                { "m_maxStrength", "0" }, { "m_minStrength", "-10686" }, { "m_modifyDate", modifyDate } });
    p.close();

    p.open ("audio_file");
    p.fields ({ { "m_id", "1" }, { "m_fullName", "NordTemplate_Media/NordTemplate.wav" },
                { "m_sampleRate", "44100" }, { "m_modifyDate", modifyDate } });
    p.close();

    commonZone (p);
    instrument (p);
    p.close();
    // The text is a member of a local object, so a plain return would copy it.
    return std::move (p.text);
}
}

const std::string& nordProjectTemplate()
{
    // The language runs this initialisation once, even when several threads make the first call
    // together; the later ones wait for it.
    static const std::string text = buildTemplate();
    return text;
}
}
