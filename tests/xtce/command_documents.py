"""Small XTCE documents with commands, shared by the command tests: a command base of APID 100 with
a function code and a fixed bit, commands deriving from it with an argument of each kind, a CRC, and
aggregate and array argument types."""

from conftest import one_container_xtce, with_commands


def telecommand_base(apid, secondary=0):
    """The BaseContainer of a command container: the CCSDS primary header of an unsegmented telecommand
    of `apid`, with or without a secondary header."""
    return ('<BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria><ComparisonList>'
            '<Comparison parameterRef="VERSION" value="0" useCalibratedValue="false"/>'
            '<Comparison parameterRef="TYPE" value="1" useCalibratedValue="false"/>'
            f'<Comparison parameterRef="SEC_HDR_FLG" value="{secondary}" useCalibratedValue="false"/>'
            f'<Comparison parameterRef="PKT_APID" value="{apid}" useCalibratedValue="false"/>'
            '<Comparison parameterRef="SEQ_FLGS" value="3" useCalibratedValue="false"/>'
            '</ComparisonList></RestrictionCriteria></BaseContainer>')

ARGUMENT_TYPES = """<ArgumentTypeSet>
<IntegerArgumentType name="FC_T"><IntegerDataEncoding sizeInBits="7"/></IntegerArgumentType>
<EnumeratedArgumentType name="MODE_T"><IntegerDataEncoding sizeInBits="8"/><EnumerationList>
  <Enumeration value="0" label="SAFE"/><Enumeration value="1" label="NOMINAL"/><Enumeration value="2" label="SCIENCE"/>
</EnumerationList></EnumeratedArgumentType>
<IntegerArgumentType name="LEVEL_T"><UnitSet><Unit>counts</Unit></UnitSet><IntegerDataEncoding sizeInBits="16"/>
  <ValidRangeSet><ValidRange minInclusive="0" maxInclusive="1000"/></ValidRangeSet></IntegerArgumentType>
<FloatArgumentType name="GAIN_T"><UnitSet><Unit>dB</Unit></UnitSet><FloatDataEncoding sizeInBits="32"/>
  <ValidRange minInclusive="-10" maxExclusive="10"/></FloatArgumentType>
<IntegerArgumentType name="SCALE_T"><IntegerDataEncoding sizeInBits="8"><DefaultCalibrator><PolynomialCalibrator>
  <Term exponent="1" coefficient="0.5"/></PolynomialCalibrator></DefaultCalibrator></IntegerDataEncoding>
  <ValidRangeSet validRangeAppliesToCalibrated="true"><ValidRange minInclusive="0" maxInclusive="100"/></ValidRangeSet>
</IntegerArgumentType>
<BooleanArgumentType name="FLAG_T" oneStringValue="ON" zeroStringValue="OFF"><IntegerDataEncoding sizeInBits="1"/>
</BooleanArgumentType>
<StringArgumentType name="NAME_T"><StringDataEncoding encoding="US-ASCII"><SizeInBits><Fixed><FixedValue>64</FixedValue>
  </Fixed><TerminationChar>00</TerminationChar></SizeInBits></StringDataEncoding>
  <SizeRangeInCharacters minInclusive="1" maxInclusive="7"/></StringArgumentType>
<BinaryArgumentType name="BLOB_T"><BinaryDataEncoding><SizeInBits><FixedValue>16</FixedValue></SizeInBits>
</BinaryDataEncoding></BinaryArgumentType>
</ArgumentTypeSet>"""

CRC_TYPE = """<ParameterTypeSet><IntegerParameterType name="CRC_T"><IntegerDataEncoding sizeInBits="16"><ErrorDetectCorrect>
<CRC width="16"><Polynomial>1021</Polynomial><InitRemainder>FFFF</InitRemainder></CRC></ErrorDetectCorrect>
</IntegerDataEncoding></IntegerParameterType></ParameterTypeSet>
<ParameterSet><Parameter name="CMD_CRC" parameterTypeRef="CRC_T"/></ParameterSet>"""

COMMANDS = """<MetaCommandSet>
<MetaCommand name="CMD_BASE" abstract="true" shortDescription="every command of APID 100">
  <ArgumentList><Argument name="FUNCTION" argumentTypeRef="FC_T"/></ArgumentList>
  <CommandContainer name="CMD_BASE"><EntryList><ArgumentRefEntry argumentRef="FUNCTION"/>
    <FixedValueEntry binaryValue="01" sizeInBits="1"/></EntryList>
    """ + telecommand_base(100) + """</CommandContainer>
</MetaCommand>
<MetaCommand name="SET_MODE" shortDescription="change the mode">
  <BaseMetaCommand metaCommandRef="CMD_BASE"><ArgumentAssignmentList>
    <ArgumentAssignment argumentName="FUNCTION" argumentValue="1"/></ArgumentAssignmentList></BaseMetaCommand>
  <ArgumentList><Argument name="MODE" argumentTypeRef="MODE_T"/>
    <Argument name="LEVEL" argumentTypeRef="LEVEL_T" initialValue="10"/></ArgumentList>
  <CommandContainer name="SET_MODE"><EntryList><ArgumentRefEntry argumentRef="MODE"/>
    <ArgumentRefEntry argumentRef="LEVEL"/><ParameterRefEntry parameterRef="CMD_CRC"/></EntryList>
    <BaseContainer containerRef="CMD_BASE"/></CommandContainer>
</MetaCommand>
<MetaCommand name="CONFIGURE">
  <BaseMetaCommand metaCommandRef="CMD_BASE"><ArgumentAssignmentList>
    <ArgumentAssignment argumentName="FUNCTION" argumentValue="2"/></ArgumentAssignmentList></BaseMetaCommand>
  <ArgumentList><Argument name="GAIN" argumentTypeRef="GAIN_T"/><Argument name="SCALE" argumentTypeRef="SCALE_T"/>
    <Argument name="FLAG" argumentTypeRef="FLAG_T"/><Argument name="NAME" argumentTypeRef="NAME_T"/>
    <Argument name="BLOB" argumentTypeRef="BLOB_T"/></ArgumentList>
  <CommandContainer name="CONFIGURE"><EntryList><ArgumentRefEntry argumentRef="GAIN"/>
    <ArgumentRefEntry argumentRef="SCALE"/><ArgumentRefEntry argumentRef="FLAG"/>
    <FixedValueEntry binaryValue="55" sizeInBits="7"/><ArgumentRefEntry argumentRef="NAME"/>
    <ArgumentRefEntry argumentRef="BLOB"/></EntryList>
    <BaseContainer containerRef="CMD_BASE"/></CommandContainer>
</MetaCommand>
<MetaCommand name="NOOP"><BaseMetaCommand metaCommandRef="CMD_BASE"><ArgumentAssignmentList>
  <ArgumentAssignment argumentName="FUNCTION" argumentValue="0"/></ArgumentAssignmentList></BaseMetaCommand>
</MetaCommand>
</MetaCommandSet>"""

DOCUMENT = with_commands(one_container_xtce("", []), CRC_TYPE + ARGUMENT_TYPES + COMMANDS)

COMPOUND_TYPES = """<ArgumentTypeSet>
<IntegerArgumentType name="S16_T"><IntegerDataEncoding sizeInBits="16" encoding="twosComplement"/></IntegerArgumentType>
<FloatArgumentType name="F32_T"><FloatDataEncoding sizeInBits="32"/></FloatArgumentType>
<IntegerArgumentType name="PCT_T"><IntegerDataEncoding sizeInBits="8"/>
  <ValidRangeSet><ValidRange minInclusive="0" maxInclusive="100"/></ValidRangeSet></IntegerArgumentType>
<AggregateArgumentType name="POINT_T"><MemberList><Member name="X" typeRef="S16_T"/><Member name="Y" typeRef="F32_T"/>
</MemberList></AggregateArgumentType>
<ArrayArgumentType name="GAINS_T" arrayTypeRef="PCT_T"><DimensionList><Dimension>
  <StartingIndex><FixedValue>0</FixedValue></StartingIndex><EndingIndex><FixedValue>2</FixedValue></EndingIndex>
</Dimension></DimensionList></ArrayArgumentType>
</ArgumentTypeSet>
<MetaCommandSet><MetaCommand name="POINT"><BaseMetaCommand metaCommandRef="CMD_BASE"><ArgumentAssignmentList>
  <ArgumentAssignment argumentName="FUNCTION" argumentValue="5"/></ArgumentAssignmentList></BaseMetaCommand>
  <ArgumentList><Argument name="TARGET" argumentTypeRef="POINT_T"/><Argument name="GAINS" argumentTypeRef="GAINS_T"/>
  </ArgumentList>
  <CommandContainer name="POINT"><EntryList><ArgumentRefEntry argumentRef="TARGET"/><ArgumentRefEntry argumentRef="GAINS"/>
  </EntryList><BaseContainer containerRef="CMD_BASE"/></CommandContainer></MetaCommand></MetaCommandSet>"""

# LOAD refers to its arguments' values: KIND decides whether EXTRA and TAIL are in the packet, COUNT gives
# the size of DATA (a dynamic size in the argument type, resolved by each command that uses it).
ARGUMENT_REFS = """<ArgumentTypeSet>
<IntegerArgumentType name="U8_T"><IntegerDataEncoding sizeInBits="8"/></IntegerArgumentType>
<EnumeratedArgumentType name="KIND_T"><IntegerDataEncoding sizeInBits="8"/><EnumerationList>
  <Enumeration value="0" label="PLAIN"/><Enumeration value="1" label="WITH_EXTRA"/><Enumeration value="2" label="FULL"/>
</EnumerationList></EnumeratedArgumentType>
<BinaryArgumentType name="DATA_T"><BinaryDataEncoding><SizeInBits><DynamicValue><ArgumentInstanceRef argumentRef="COUNT"/>
  <LinearAdjustment slope="8"/></DynamicValue></SizeInBits></BinaryDataEncoding></BinaryArgumentType>
</ArgumentTypeSet>
<MetaCommandSet><MetaCommand name="LOAD"><ArgumentList><Argument name="KIND" argumentTypeRef="KIND_T"/>
  <Argument name="COUNT" argumentTypeRef="U8_T"/><Argument name="DATA" argumentTypeRef="DATA_T"/>
  <Argument name="EXTRA" argumentTypeRef="U8_T"/><Argument name="TAIL" argumentTypeRef="U8_T" initialValue="238"/>
  </ArgumentList>
  <CommandContainer name="LOAD"><EntryList><ArgumentRefEntry argumentRef="KIND"/><ArgumentRefEntry argumentRef="COUNT"/>
    <ArgumentRefEntry argumentRef="DATA"/>
    <ArgumentRefEntry argumentRef="EXTRA"><IncludeCondition><Comparison comparisonOperator="!=" value="PLAIN">
      <ArgumentInstanceRef argumentRef="KIND"/></Comparison></IncludeCondition></ArgumentRefEntry>
    <ArgumentRefEntry argumentRef="TAIL"><IncludeCondition><BooleanExpression><ORedConditions>
      <Condition><ArgumentInstanceRef argumentRef="KIND" useCalibratedValue="false"/>
        <ComparisonOperator>&gt;=</ComparisonOperator><Value>2</Value></Condition>
      <Condition><ArgumentInstanceRef argumentRef="COUNT"/><ComparisonOperator>==</ComparisonOperator>
        <ArgumentInstanceRef argumentRef="EXTRA"/></Condition>
    </ORedConditions></BooleanExpression></IncludeCondition></ArgumentRefEntry>
  </EntryList>""" + telecommand_base(101) + """</CommandContainer></MetaCommand>
<MetaCommand name="LOAD_FULL"><BaseMetaCommand metaCommandRef="LOAD"><ArgumentAssignmentList>
  <ArgumentAssignment argumentName="KIND" argumentValue="FULL"/></ArgumentAssignmentList></BaseMetaCommand>
</MetaCommand></MetaCommandSet>"""

# SHAPES: an array of two dimensions, an array as long as argument N says, and aggregate and array arguments
# with initial values (on members, on the type, on the argument; JSON, with or without quoted keys).
SHAPES = """<ArgumentTypeSet>
<IntegerArgumentType name="B_T"><IntegerDataEncoding sizeInBits="8"/>
  <ValidRangeSet><ValidRange minInclusive="0" maxInclusive="99"/></ValidRangeSet></IntegerArgumentType>
<IntegerArgumentType name="S16_T"><IntegerDataEncoding sizeInBits="16" encoding="twosComplement"/></IntegerArgumentType>
<ArrayArgumentType name="GRID_T" arrayTypeRef="B_T"><DimensionList>
  <Dimension><StartingIndex><FixedValue>0</FixedValue></StartingIndex><EndingIndex><FixedValue>1</FixedValue></EndingIndex></Dimension>
  <Dimension><StartingIndex><FixedValue>0</FixedValue></StartingIndex><EndingIndex><FixedValue>2</FixedValue></EndingIndex></Dimension>
</DimensionList></ArrayArgumentType>
<ArrayArgumentType name="VECTOR_T" arrayTypeRef="S16_T"><DimensionList><Dimension>
  <StartingIndex><FixedValue>0</FixedValue></StartingIndex>
  <EndingIndex><DynamicValue><ArgumentInstanceRef argumentRef="N"/><LinearAdjustment intercept="-1"/></DynamicValue></EndingIndex>
</Dimension></DimensionList></ArrayArgumentType>
<AggregateArgumentType name="PAIR_T"><MemberList><Member name="A" typeRef="B_T" initialValue="7"/>
  <Member name="B" typeRef="S16_T" initialValue="-2"/></MemberList></AggregateArgumentType>
<AggregateArgumentType name="SPOT_T" initialValue="{X: 1, Y: 2}"><MemberList><Member name="X" typeRef="B_T"/>
  <Member name="Y" typeRef="B_T"/></MemberList></AggregateArgumentType>
<ArrayArgumentType name="TRIPLE_T" arrayTypeRef="B_T"><DimensionList><Dimension>
  <StartingIndex><FixedValue>1</FixedValue></StartingIndex><EndingIndex><FixedValue>3</FixedValue></EndingIndex>
</Dimension></DimensionList></ArrayArgumentType>
</ArgumentTypeSet>
<MetaCommandSet><MetaCommand name="SHAPES"><ArgumentList>
  <Argument name="GRID" argumentTypeRef="GRID_T"/><Argument name="N" argumentTypeRef="B_T"/>
  <Argument name="VECTOR" argumentTypeRef="VECTOR_T"/><Argument name="PAIR" argumentTypeRef="PAIR_T"/>
  <Argument name="SPOT" argumentTypeRef="SPOT_T"/>
  <Argument name="TRIPLE" argumentTypeRef="TRIPLE_T" initialValue="[4, 5, 6]"/>
  <Argument name="CORNER" argumentTypeRef="SPOT_T" initialValue='{"X": 9}'/></ArgumentList>
  <CommandContainer name="SHAPES"><EntryList><ArgumentRefEntry argumentRef="GRID"/><ArgumentRefEntry argumentRef="N"/>
    <ArgumentRefEntry argumentRef="VECTOR"/><ArgumentRefEntry argumentRef="PAIR"/><ArgumentRefEntry argumentRef="SPOT"/>
    <ArgumentRefEntry argumentRef="TRIPLE"/><ArgumentRefEntry argumentRef="CORNER"/></EntryList>
  """ + telecommand_base(102) + """</CommandContainer></MetaCommand></MetaCommandSet>"""

# TC_HEADER and TC_SECONDARY are containers of a CommandContainerSet: the primary header fixed to APID 103,
# then a sync byte, a parameter with an initial value, and a spare nibble; the MetaCommands build on them.
CONTAINER_SET = """<ParameterTypeSet><IntegerParameterType name="SOURCE_T" initialValue="5"><IntegerDataEncoding sizeInBits="4"/>
</IntegerParameterType></ParameterTypeSet><ParameterSet><Parameter name="SOURCE" parameterTypeRef="SOURCE_T"/>
</ParameterSet>
<ArgumentTypeSet><IntegerArgumentType name="V_T"><IntegerDataEncoding sizeInBits="8"/></IntegerArgumentType>
</ArgumentTypeSet>
<MetaCommandSet>
<MetaCommand name="PING"><ArgumentList><Argument name="V" argumentTypeRef="V_T"/></ArgumentList>
  <CommandContainer name="PING"><EntryList><ArgumentRefEntry argumentRef="V"/></EntryList>
  <BaseContainer containerRef="TC_SECONDARY"><RestrictionCriteria><Comparison parameterRef="SOURCE" value="6"
    comparisonOperator="!=" useCalibratedValue="false"/></RestrictionCriteria></BaseContainer></CommandContainer>
</MetaCommand>
<MetaCommand name="PONG"><ArgumentList><Argument name="W" argumentTypeRef="V_T"/></ArgumentList>
  <CommandContainer name="PONG"><EntryList><FixedValueEntry binaryValue="0F" sizeInBits="8"/>
    <ArgumentRefEntry argumentRef="W"/></EntryList>
  <BaseContainer containerRef="TC_SECONDARY"><RestrictionCriteria><Comparison parameterRef="SOURCE" value="6"
    useCalibratedValue="false"/></RestrictionCriteria></BaseContainer></CommandContainer></MetaCommand>
</MetaCommandSet>
<CommandContainerSet>
<CommandContainer name="TC_SECONDARY"><EntryList><FixedValueEntry binaryValue="A5" sizeInBits="8"/>
  <ParameterRefEntry parameterRef="SOURCE"/><FixedValueEntry binaryValue="00" sizeInBits="4"/></EntryList>
  <BaseContainer containerRef="TC_HEADER"/></CommandContainer>
<CommandContainer name="TC_HEADER" abstract="true"><EntryList/><BaseContainer containerRef="CCSDSPacket">
  <RestrictionCriteria><ComparisonList>
    <Comparison parameterRef="VERSION" value="0" useCalibratedValue="false"/>
    <Comparison parameterRef="TYPE" value="1" useCalibratedValue="false"/>
    <Comparison parameterRef="SEC_HDR_FLG" value="1" useCalibratedValue="false"/>
    <Comparison parameterRef="PKT_APID" value="103" useCalibratedValue="false"/>
    <Comparison parameterRef="SEQ_FLGS" value="3" useCalibratedValue="false"/>
  </ComparisonList></RestrictionCriteria></BaseContainer></CommandContainer>
</CommandContainerSet>"""

# TIMED: an absolute time (seconds since the UNIX epoch) that must fall in the 2020s, and a relative time of
# at most an hour (its bound an xs:duration), both ranges on the engineering value; a raw range on another.
TIMED = """<ArgumentTypeSet>
<AbsoluteTimeArgumentType name="WHEN_T"><Encoding><IntegerDataEncoding sizeInBits="32"/></Encoding>
  <ReferenceTime><Epoch>UNIX</Epoch></ReferenceTime>
  <ValidRangeSet><ValidRange minInclusive="2020-01-01T00:00:00Z" maxExclusive="2030-01-01T00:00:00Z"/></ValidRangeSet>
</AbsoluteTimeArgumentType>
<RelativeTimeArgumentType name="WAIT_T"><Encoding scale="0.5"><IntegerDataEncoding sizeInBits="16"/></Encoding>
  <ValidRange maxInclusive="PT1H"/></RelativeTimeArgumentType>
<AbsoluteTimeArgumentType name="TICKS_T"><Encoding><IntegerDataEncoding sizeInBits="16"/></Encoding>
  <ReferenceTime><Epoch>UNIX</Epoch></ReferenceTime>
  <ValidRangeSet validRangeAppliesToCalibrated="false"><ValidRange minInclusive="1" maxInclusive="100"/></ValidRangeSet>
</AbsoluteTimeArgumentType>
</ArgumentTypeSet>
<MetaCommandSet><MetaCommand name="AT_TIME"><ArgumentList><Argument name="WHEN" argumentTypeRef="WHEN_T"/>
  <Argument name="WAIT" argumentTypeRef="WAIT_T" initialValue="PT10S"/>
  <Argument name="TICKS" argumentTypeRef="TICKS_T" initialValue="1970-01-01T00:00:05Z"/></ArgumentList>
  <CommandContainer name="AT_TIME"><EntryList><ArgumentRefEntry argumentRef="WHEN"/><ArgumentRefEntry argumentRef="WAIT"/>
  <ArgumentRefEntry argumentRef="TICKS"/></EntryList>
  """ + telecommand_base(104) + """</CommandContainer></MetaCommand></MetaCommandSet>"""

# Repeated entries in a command container: ROWS as many times as the argument N says, MODES three times
# with 4 bits between two repeats, and the telemetry parameter SPARE as many times as N + 1.
REPEATS = """<ParameterTypeSet><IntegerParameterType name="SPARE_T"><IntegerDataEncoding sizeInBits="4"/>
</IntegerParameterType></ParameterTypeSet><ParameterSet><Parameter name="SPARE" parameterTypeRef="SPARE_T"/></ParameterSet>
<ArgumentTypeSet><IntegerArgumentType name="N_T"><IntegerDataEncoding sizeInBits="8"/></IntegerArgumentType>
<IntegerArgumentType name="ROW_T"><IntegerDataEncoding sizeInBits="16"/>
  <ValidRangeSet><ValidRange minInclusive="0" maxInclusive="1000"/></ValidRangeSet></IntegerArgumentType>
<EnumeratedArgumentType name="ONOFF_T"><IntegerDataEncoding sizeInBits="8"/><EnumerationList>
  <Enumeration value="0" label="OFF"/><Enumeration value="1" label="ON"/></EnumerationList></EnumeratedArgumentType>
<AggregateArgumentType name="PAIR_T"><MemberList><Member name="a" typeRef="N_T"/><Member name="b" typeRef="N_T"/>
</MemberList></AggregateArgumentType></ArgumentTypeSet>
<MetaCommandSet><MetaCommand name="TABLE"><ArgumentList><Argument name="N" argumentTypeRef="N_T"/>
<Argument name="ROWS" argumentTypeRef="ROW_T"/><Argument name="MODES" argumentTypeRef="ONOFF_T"/></ArgumentList>
<CommandContainer name="TABLE"><EntryList><ArgumentRefEntry argumentRef="N"/>
<ArgumentRefEntry argumentRef="ROWS"><RepeatEntry><Count><DynamicValue><ArgumentInstanceRef argumentRef="N"/>
</DynamicValue></Count></RepeatEntry></ArgumentRefEntry>
<ArgumentRefEntry argumentRef="MODES"><RepeatEntry><Count><FixedValue>3</FixedValue></Count><Offset><FixedValue>4</FixedValue>
</Offset></RepeatEntry></ArgumentRefEntry>
<ParameterRefEntry parameterRef="SPARE"><RepeatEntry><Count><DynamicValue><ArgumentInstanceRef argumentRef="N"/>
<LinearAdjustment intercept="1"/></DynamicValue></Count></RepeatEntry></ParameterRefEntry></EntryList>
<BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria><Comparison parameterRef="PKT_APID" value="40"
 useCalibratedValue="false"/></RestrictionCriteria></BaseContainer></CommandContainer></MetaCommand>
<MetaCommand name="PAIRS"><ArgumentList><Argument name="P" argumentTypeRef="PAIR_T"/></ArgumentList>
<CommandContainer name="PAIRS"><EntryList><ArgumentRefEntry argumentRef="P"><RepeatEntry><Count><FixedValue>2</FixedValue>
</Count></RepeatEntry></ArgumentRefEntry></EntryList><BaseContainer containerRef="CCSDSPacket"><RestrictionCriteria>
<Comparison parameterRef="PKT_APID" value="41" useCalibratedValue="false"/></RestrictionCriteria></BaseContainer>
</CommandContainer></MetaCommand></MetaCommandSet>"""
